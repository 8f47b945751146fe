/*
 * Reads the certificate provider's program, arguments and format out of one section of an ini
 * file. read() walks the entries in a single pass, remembering the current section, and checks a
 * program or format as it arrives; whether one is missing can only be told at the end of the file.
 * A failure leaves its reason in errorText and keeps the values taken so far.
 */
#include "connector/config/certificate_provider_config.h"

#include "connector/common/blank.h"
#include "connector/config/config_sections.h"
#include "foundation/service/ini_file.h"

using de::quorvel::nubex::IniFile;

namespace {

bool holdsMoreThanBlanks(const std::string& text)
{
    for (char c : text) {
        // The cast keeps bytes above 127 from becoming negative where char is signed.
        if (!isBlank(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

}  // namespace

bool isCertificateFormat(const std::string& text)
{
    return text == "json" || text == "kv";
}

bool CertificateProviderConfig::read(const std::string& fileName)
{
    IniFile file;
    auto status = file.open(fileName.c_str(), 0);
    if (status != 0) {
        errorText = file.getStatusText(status);
        return false;
    }
    std::string currentSection;
    std::string name;
    std::string value;
    for (;;) {
        status = file.next(name, value);
        if (status == IniFile::Status::kSection) {
            currentSection = name;
        } else if (status == IniFile::Status::kOk) {
            // Entries of other sections pass unchecked, so an unknown key is an error only within
            // this one.
            if (currentSection != config_sections::kCertificateProvider)
                continue;
            if (name == "argument") {
                // Arguments add up in file order, while a repeated format or program replaces the
                // earlier value.
                arguments.push_back(value);
            } else if (name == "format") {
                if (!isCertificateFormat(value)) {
                    errorText = file.formatMessage("invalid value for \"format\"");
                    return false;
                }
                format = value;
            } else if (name == "program") {
                if (!holdsMoreThanBlanks(value)) {
                    errorText = file.formatMessage("invalid value for \"program\"");
                    return false;
                }
                program = value;
            } else {
                errorText = file.formatMessage("unknown key");
                return false;
            }
        } else if (status == IniFile::Status::kEndOfFile) {
            // In a fresh object a key that never came leaves its member empty, which these two
            // checks reject.
            if (!holdsMoreThanBlanks(program)) {
                errorText = "\"program\" not configured";
                return false;
            }
            if (!isCertificateFormat(format)) {
                errorText = "\"format\" not configured";
                return false;
            }
            return true;
        } else {
            errorText = file.getStatusText(status);
            return false;
        }
    }
}
