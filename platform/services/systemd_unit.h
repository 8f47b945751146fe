#pragma once
// A service that the service manager starts at boot (start type automatic),
// on a machine whose init is systemd: a unit that runs the service's start
// command at boot, enabled as `systemctl enable` would (a link in
// multi-user.target.wants beside the unit); `systemctl stop` sends SIGTERM,
// which the service's dispatcher takes as a stop control.
//
// The unit folder is HARVOX_SYSTEMD_DIR when it is set (whether systemd runs
// or not: tests and image builds), else /etc/systemd/system when systemd is
// the running init (/run/systemd/system is a folder); without one nothing
// is written. The unit keeps the HARVOX_* and KVDEBUG* settings of the
// installing process, so that the service started at boot uses the same
// registry store, folders and modules.
#include <string>
#include <vector>

namespace harvox::platform {

// The unit's file name: the service name in lower case, every run of other
// bytes than letters and digits as one '-': "Harvox Capture Service 3" is
// "harvox-capture-service-3.service".
std::string systemdUnitName(const char* serviceName);

// The unit folder; empty when there is none.
std::string systemdUnitFolder();

// The unit's text: description, the start command's words (the program
// first) and the settings ("NAME=value") it runs with.
std::string systemdUnitText(const std::string& description, const std::vector<std::string>& startCommand,
                            const std::vector<std::string>& environment);

// Writes the unit (mode 0644) and enables it; 0, or the Windows number of
// the failure. Nothing is done without a unit folder.
unsigned long installSystemdUnit(const char* serviceName, const char* description,
                                 const std::vector<std::string>& startCommand);

// Removes the unit and its link; 0, also when there were none.
unsigned long removeSystemdUnit(const char* serviceName);

}  // namespace harvox::platform
