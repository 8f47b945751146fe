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

// Why no unit can be written for the start command: a program path that a
// unit cannot name (not absolute; a control character, a double or single
// quote, a backslash or '$' in it), text that is not UTF-8, or a unit
// folder or wants folder that another user may change or that is a link of
// theirs (the folders are made when missing). Empty when it can, and
// without a unit folder.
std::string systemdUnitProblem(const std::vector<std::string>& startCommand);

// Writes the unit (mode 0644) and enables it; 0, or the Windows number of
// the failure (87 a command that systemdUnitProblem refuses, 5 a folder it
// refuses). Nothing is done without a unit folder. The unit is made under a
// random name in the unit folder and renamed into place; so is the link.
unsigned long installSystemdUnit(const char* serviceName, const char* description,
                                 const std::vector<std::string>& startCommand);

// Removes the unit and its link; 0, also when there were none.
unsigned long removeSystemdUnit(const char* serviceName);

}  // namespace harvox::platform
