#pragma once
// The sections of a configuration file that the service reads; any other
// section is ignored (with a warning where the command line's configuration
// is read).
namespace config_sections {

constexpr char kServer[] = "Server";
constexpr char kMockDevice[] = "MockDevice";
constexpr char kCertificateProvider[] = "CertificateProvider";

}  // namespace config_sections
