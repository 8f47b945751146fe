/*
 * Installs, starts, controls and removes a service through the platform layer's service manager,
 * registry and systemd units, writes its events and handles its command line. The public calls
 * lead to Impl, which keeps the service name, the event source and whether the manager is open.
 * Steps that fail throw, and the outermost operation catches ErrorException and returns the Result
 * it carries, so a caller normally checks a value. An install makes the service entry first, then
 * the boot unit, then the registry values. When no switch matches, main lets the service manager's
 * dispatch run the service, provided the manager started the process.
 */
#include "foundation/service/windows_service.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "foundation/base/format_to_memory.h"
#include "foundation/base/registry.h"
#include "foundation/service/windows_service_impl.h"
#include "platform/base/error_numbers.h"
#include "platform/files/checked_file.h"
#include "platform/files/trusted_file.h"
#include "platform/registry/registry_files.h"
#include "platform/registry/registry_store.h"
#include "platform/services/event_log.h"
#include "platform/services/service_control.h"
#include "platform/services/service_dispatcher.h"
#include "platform/services/systemd_unit.h"

namespace de::quorvel::nubex {

namespace {

// Ends in a separator because the service name is appended directly. The event log key has none,
// since uninstall opens that key itself to delete the service's subkey below it.
const char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
const char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
const size_t kMaxPath = 260;
const unsigned long kInsufficientBuffer = 122;
const char kNoUnitNotice[] =
    "wrote no systemd unit: systemd is not the running init, so nothing starts the service at boot "
    "(-start starts it now)";

}  // namespace

std::string WindowsService::Result::toString() const
{
    // The code is the index, so the order must follow the codes up to kStopped. A null place must
    // belong to a code that returns or is handled before the lookup, as a std::string cannot be
    // assigned from null.
    static const char* const kTexts[] = {nullptr,
                                         nullptr,
                                         "invalid argument",
                                         "exception",
                                         "service does not exist",
                                         "service already exists",
                                         "service already running",
                                         "service not running",
                                         "executable file not found",
                                         "executable file not accessible",
                                         "service started",
                                         "service stopped"};
    // Unsigned, so that a negative code becomes a huge value: -1 ends as "unknown code -1" instead
    // of indexing before the table.
    const unsigned int value = static_cast<unsigned int>(code);
    std::string fixed;
    if (value == kSuccess) {
        return "no error";
    }
    if (value == kError || value == kNotice) {
        return text;
    }
    if (value == kSystemError) {
        fixed = formatString("Windows error %ld", static_cast<long>(error));
    } else if (value <= kStopped) {
        fixed = kTexts[value];
    } else {
        fixed = formatString("unknown code %d", code);
    }
    // A text given with the code serves as a prefix: kInvalidArgument with "installService" reads
    // "installService: invalid argument", while kNotRunning without one reads "service not
    // running".
    return text.empty() ? fixed : text + ": " + fixed;
}

// Anything not listed counts as an error, which includes answers such as kAlreadyRunning and codes
// without a name.
int WindowsService::Result::getEventKind() const
{
    switch (code) {
    case kSuccess:
    case kNotice:
        return kEventInformation;
    case kStarted:
    case kStopped:
        return kEventSuccess;
    default:
        return kEventError;
    }
}

WindowsService::Impl::Impl(WindowsService* anOwner, const char* name)
    : owner(anOwner),
      serviceName(name),
      eventSource(harvox::platform::registerEventSource(name)),
      managerOpen(false),
      isService(false),
      mStatus(),
      mStopEvent(-1),
      mServerThread(nullptr)
{
    // A missing event source does not stop construction: the service can still be used, and
    // logEventV sends its events to the debug output instead. The error number is taken from errno
    // first, before the formatting can change it.
    if (eventSource == nullptr) {
        const unsigned long error = harvox::platform::errorFromErrno(errno);
        harvox::platform::debugOutput(formatString("%s: RegisterEventSource() failed, error %lu (0x%lx)",
                                                   "de::quorvel::nubex::WindowsService::Impl::Impl", error, error)
                                          .c_str());
    }
}

WindowsService::Impl::~Impl()
{
    harvox::platform::deregisterEventSource(eventSource);
    delete mServerThread;
}

// Opens the manager at most once per object. A failure leaves managerOpen false, so the next
// operation tries again.
void WindowsService::Impl::openManager()
{
    if (!managerOpen) {
        const unsigned long error = harvox::platform::openServiceManager();
        if (error != HX_ERROR_SUCCESS) {
            throw OsErrorException("OpenSCManager", error);
        }
        managerOpen = true;
    }
}

// Run before an operation on an installed service. It keeps no handle: the calls that follow pass
// the service name again. A missing service gets a code of its own, so that the user reads
// "service does not exist" rather than a bare error number.
void WindowsService::Impl::openService()
{
    openManager();
    const unsigned long error = harvox::platform::openService(serviceName.c_str());
    if (error == HX_ERROR_SERVICE_DOES_NOT_EXIST) {
        throw ErrorException(Result(Result::kNotInstalled, nullptr, HX_ERROR_SERVICE_DOES_NOT_EXIST));
    }
    if (error != HX_ERROR_SUCCESS) {
        throw OsErrorException("OpenService", error);
    }
}

// Shared by stop, pause and resume, which differ in the code they send. An inactive service is an
// expected answer and is returned directly; other errors are thrown to the catch below, so both
// leave as a Result.
WindowsService::Result WindowsService::Impl::control(uint32_t code)
{
    try {
        openService();
        const unsigned long error = harvox::platform::controlService(serviceName.c_str(), code, nullptr);
        if (error == HX_ERROR_SERVICE_NOT_ACTIVE) {
            return Result(Result::kNotRunning);
        }
        if (error != HX_ERROR_SUCCESS) {
            throw OsErrorException("ControlService", error);
        }
        return Result();
    } catch (const ErrorException& e) {
        return e.getResult();
    }
}

namespace {

// Sets a value through one of the two setters; a failure names the value.
template <typename Setter>
void setValue(RegistryKey& key, const char* name, Setter setter)
{
    // On failure the exception carries the call with the value's name, such as
    // RegSetValueEx("Description"), and the error number that the key recorded.
    if (setter(key, name) != kRegistryOk) {
        throw WindowsService::Impl::OsErrorException(formatString("RegSetValueEx(\"%s\")", name).c_str(),
                                                     key.getLastError());
    }
}

void setString(RegistryKey& key, const char* name, const std::string& text)
{
    // Capturing by reference is enough here, because setValue runs the setter before it returns.
    setValue(key, name, [&](RegistryKey& k, const char* n) { return k.setStringValue(n, text.c_str()); });
}

void setDword(RegistryKey& key, const char* name, uint32_t value)
{
    setValue(key, name, [&](RegistryKey& k, const char* n) { return k.setDwordValue(n, value); });
}

}  // namespace

// A null executable stands for the running program, and a null configuration writes no such value.
// The start type is 1 for a start at boot and 0 for a start on demand. The arguments, the program
// and the unit are checked before createService, so a refusal there leaves no service entry
// behind.
WindowsService::Result WindowsService::Impl::install(const char* executable, const char* configuration,
                                                     const char* displayName, const char* description,
                                                     int startType, int flags)
{
    try {
        if (displayName == nullptr || description == nullptr || (flags != 0 && flags != 1) ||
            (startType != 0 && startType != 1)) {
            return Result(Result::kInvalidArgument, "installService");
        }
        std::string program = executable != nullptr ? executable : harvox::platform::programFile();
        // A path of 260 characters passes and one of 261 does not. Only the empty path takes its
        // error from errno; a path that is too long is no failed system call, so it gets a fixed
        // code.
        if (program.empty() || program.size() > kMaxPath) {
            throw OsErrorException("GetModuleFileName", program.empty() ? harvox::platform::errorFromErrno(errno)
                                                                        : kInsufficientBuffer);
        }
        // Existence is tested first, so that a missing file is not reported as one that may not be
        // executed.
        if (access(program.c_str(), F_OK) != 0) {
            return Result(Result::kExecutableNotFound, "installService");
        }
        if (access(program.c_str(), X_OK) != 0) {
            return Result(Result::kExecutableNotAccessible, "installService");
        }
        // The service's program runs as root at boot and at every start: it
        // must be a file that only root may change or put at its name.
        harvox::platform::FolderRefusal refusal;
        const harvox::platform::Descriptor checked(
            harvox::platform::openSettingFile(program.c_str(), -1, O_RDONLY, &refusal));
        // The message gives the program and refusal.path separately, since the refused item can be
        // a folder above the program.
        if (!checked.valid() && !refusal.reason.empty()) {
            return Result(Result::kError,
                          ("no service is installed for " + program + ": " + refusal.path + ": " + refusal.reason)
                              .c_str());
        }
        openManager();
        // A unit that systemd would refuse, or a unit folder that another
        // user controls, is said before anything is installed.
        if (startType == 1) {
            // Checks the same command, the program with "-start", that installSystemdUnit receives
            // further down. Change both together, or the check no longer covers what is written.
            const std::string problem = harvox::platform::systemdUnitProblem({program, "-start"});
            if (!problem.empty()) {
                return Result(Result::kError, problem.c_str());
            }
        }
        // The flags were limited to 0 and 1 above: 1 adds the interactive bit, 0 leaves the plain
        // own-process type.
        const uint32_t type = harvox::platform::kServiceOwnProcess |
                              ((flags & 1) != 0 ? static_cast<uint32_t>(harvox::platform::kServiceInteractive) : 0u);
        const uint32_t start = startType == 1 ? harvox::platform::kServiceAutoStart
                                              : harvox::platform::kServiceDemandStart;
        const unsigned long error =
            harvox::platform::createService(serviceName.c_str(), displayName, type, start, program.c_str());
        // Returns before the unit and the registry values are touched, so a second install does
        // not alter the settings of the first. New settings need an uninstall in between.
        if (error == HX_ERROR_SERVICE_EXISTS) {
            return Result(Result::kAlreadyInstalled);
        }
        if (error != HX_ERROR_SUCCESS) {
            throw OsErrorException("CreateService", error);
        }
        // Started at boot: by systemd where it is the init, through the
        // start switch.
        const bool withoutUnit = startType == 1 && harvox::platform::systemdUnitFolder().empty();
        if (startType == 1) {
            const unsigned long unitError =
                harvox::platform::installSystemdUnit(serviceName.c_str(), description, {program, "-start"});
            if (unitError != HX_ERROR_SUCCESS) {
                // Takes the service entry back. If it stayed, the next attempt would be answered
                // with kAlreadyInstalled and never get as far as the unit. The error reported is
                // the one from the unit.
                harvox::platform::deleteService(serviceName.c_str());
                throw OsErrorException("systemd unit", unitError);
            }
        }

        ConstRegistryKey root;
        root.setRoot(ConstRegistryKey::kLocalMachine);
        RegistryKey source;
        // The event source has its own key under the Application log, named after the service;
        // uninstall deletes it by the same name.
        if (source.create(root, (std::string(kEventLogKey) + "\\" + serviceName).c_str(), nullptr, nullptr) !=
            kRegistryOk) {
            throw OsErrorException("RegCreateKeyEx", source.getLastError());
        }
        setDword(source, "CategoryCount", 1);
        setString(source, "CategoryMessageFile", program);
        setString(source, "EventMessageFile", program);
        setDword(source, "TypesSupported", 7);

        RegistryKey service;
        // Opened rather than created, because this is the key of the service that createService
        // has just entered.
        if (service.openWritable(root, (kServicesKey + serviceName).c_str()) != kRegistryOk) {
            throw OsErrorException("RegOpenKeyEx", service.getLastError());
        }
        setString(service, "Description", description);
        // Without a configuration the value stays absent, which differs from an empty one. The
        // -install switch without an argument takes this way.
        if (configuration != nullptr) {
            setString(service, "Configuration", configuration);
        }
        if (withoutUnit) {
            // Goes through the owner's reportResult because the return value is plain success, for
            // which main prints nothing.
            owner->reportResult(Result(Result::kNotice, kNoUnitNotice));
        }
        return Result();
    } catch (const ErrorException& e) {
        return e.getResult();
    }
}

WindowsService::Result WindowsService::Impl::uninstall()
{
    try {
        // Comes first so that a service that is not installed ends here with kNotInstalled, before
        // anything is deleted.
        openService();
        const unsigned long error = harvox::platform::deleteService(serviceName.c_str());
        if (error != HX_ERROR_SUCCESS) {
            throw OsErrorException("DeleteService", error);
        }
        const unsigned long unitError = harvox::platform::removeSystemdUnit(serviceName.c_str());
        if (unitError != HX_ERROR_SUCCESS) {
            throw OsErrorException("systemd unit", unitError);
        }
        ConstRegistryKey root;
        root.setRoot(ConstRegistryKey::kLocalMachine);
        RegistryKey eventLog;
        if (eventLog.openWritable(root, kEventLogKey) != kRegistryOk) {
            throw OsErrorException("RegOpenKeyExA", eventLog.getLastError());
        }
        // Deletes just this service's subkey; the Application key above it is shared with other
        // event sources.
        if (eventLog.deleteSubKey(serviceName.c_str()) != kRegistryOk) {
            throw OsErrorException("RegDeleteKey", eventLog.getLastError());
        }
        // Other programs and the pads keep their settings in the store.
        const std::string store = harvox::platform::registryRootStem(HX_REG_LOCAL_MACHINE) + ".reg";
        owner->reportResult(Result(Result::kNotice, ("the service's keys are removed; the registry store " + store +
                                                     " stays, with the settings of the pads and of other programs")
                                                        .c_str()));
        return Result();
    } catch (const ErrorException& e) {
        return e.getResult();
    }
}

void WindowsService::Impl::logEventV(int kind, int category, int eventId, int count, va_list strings)
{
    // Indexed by the event kind, so the order must follow the kinds 0 to 5. A kind outside that
    // range, such as 6 or -1, is logged as an error.
    static const uint16_t kTypes[] = {
        harvox::platform::kEventSuccess,      harvox::platform::kEventAuditFailure,
        harvox::platform::kEventAuditSuccess, harvox::platform::kEventError,
        harvox::platform::kEventInformation,  harvox::platform::kEventWarning};
    // Put back at the end, so a caller can log between a failed call and its own look at errno.
    const int saved = errno;
    const uint16_t type = (kind >= 0 && kind <= 5) ? kTypes[kind] : static_cast<uint16_t>(harvox::platform::kEventError);
    if (eventSource == nullptr) {
        // Without an event source just the three numbers are written; the strings are not read.
        harvox::platform::debugOutput(formatString("%s: %u %u %u\n", "de::quorvel::nubex::WindowsService::Impl::logEventV",
                                                   static_cast<unsigned>(kind), static_cast<unsigned>(category),
                                                   static_cast<unsigned>(eventId))
                                          .c_str());
    } else {
        const char* texts[8];
        // At most eight strings are passed on: a count of 10 uses the first eight, a negative
        // count none. The count must not exceed the strings really given, since va_arg cannot
        // detect the end of the list.
        const int used = count < 0 ? 0 : (count > 8 ? 8 : count);
        for (int i = 0; i < used; ++i) {
            texts[i] = va_arg(strings, const char*);
        }
        harvox::platform::reportEvent(eventSource, type, static_cast<uint16_t>(category),
                                      static_cast<uint32_t>(eventId), texts, static_cast<size_t>(used));
    }
    errno = saved;
}

// The derived class is not yet constructed when Impl receives this pointer. Impl's constructor
// therefore may store it but must not call the overridable methods through it.
WindowsService::WindowsService(const char* serviceName) : mImpl(new Impl(this, serviceName)) {}

WindowsService::~WindowsService()
{
    delete mImpl;
}

WindowsService::Result WindowsService::install(const char* configuration)
{
    // Null selects the running program, the service name doubles as display name and description,
    // 1 asks for a start at boot, and the flags stay 0.
    return install(nullptr, configuration, mImpl->serviceName.c_str(), mImpl->serviceName.c_str(), 1, 0);
}

WindowsService::Result WindowsService::install(const char* executable, const char* configuration,
                                               const char* displayName, const char* description, int startType,
                                               int flags)
{
    return mImpl->install(executable, configuration, displayName, description, startType, flags);
}

WindowsService::Result WindowsService::start()
{
    try {
        mImpl->openService();
        // Said here, where a person reads it; the service's own end refuses
        // such a folder as well.
        const std::string problem = harvox::platform::serviceRunFolderProblem();
        // A problem with the run folder ends the call before startService, so the person gets the
        // reason instead of a service that fails out of sight.
        if (!problem.empty()) {
            return Result(Result::kError, problem.c_str());
        }
        const unsigned long error = harvox::platform::startService(mImpl->serviceName.c_str());
        if (error == HX_ERROR_SERVICE_ALREADY_RUNNING) {
            return Result(Result::kAlreadyRunning);
        }
        if (error != HX_ERROR_SUCCESS) {
            throw Impl::OsErrorException("StartService", error);
        }
        return Result();
    } catch (const Impl::ErrorException& e) {
        return e.getResult();
    }
}

WindowsService::Result WindowsService::stop()
{
    return mImpl->control(harvox::platform::kControlStop);
}

WindowsService::Result WindowsService::pause()
{
    return mImpl->control(harvox::platform::kControlPause);
}

WindowsService::Result WindowsService::resume()
{
    return mImpl->control(harvox::platform::kControlContinue);
}

WindowsService::Result WindowsService::uninstall()
{
    return mImpl->uninstall();
}

// Empty, so a derived class needs to override it only if it has work to do at shutdown.
void WindowsService::onShutdown() {}

// Returns 0 on success, 2 when a command or the dispatch gave another result, and 1 when the
// arguments match no switch and the service manager did not start the process. A caller can print
// its usage text on 1.
int WindowsService::main(int argc, char** argv)
{
    bool ran = true;
    Result result;
    // The empty string matches no switch, which spares the comparisons a null check. The argument
    // count must fit as well: "-start" with an extra argument is not taken as a command.
    const char* command = argc >= 2 ? argv[1] : "";
    if (argc == 2 && std::strcmp(command, "-install") == 0) {
        result = install(nullptr);
    } else if (argc == 3 && std::strcmp(command, "-install") == 0) {
        result = install(argv[2]);
    } else if (argc == 2 && std::strcmp(command, "-uninstall") == 0) {
        // The qualified name calls this class's own method even if a derived class overrides it.
        result = WindowsService::uninstall();
    } else if (argc == 2 && std::strcmp(command, "-start") == 0) {
        result = WindowsService::start();
    } else if (argc == 2 && std::strcmp(command, "-stop") == 0) {
        result = WindowsService::stop();
    } else if (argc == 2 && std::strcmp(command, "-pause") == 0) {
        result = WindowsService::pause();
    } else if (argc == 2 && std::strcmp(command, "-resume") == 0) {
        result = WindowsService::resume();
    } else {
        ran = false;
    }
    if (ran) {
        // Success is silent. Every other code is reported and gives 2, even a mild one: "-stop" on
        // a service that is not running prints "service not running".
        if (result.code == Result::kSuccess) {
            return 0;
        }
        reportResult(result);
        return 2;
    }
    // Asked only after the switches, so a command line with a valid switch runs as a command
    // whoever started it.
    if (harvox::platform::startedByServiceManager()) {
        return mImpl->dispatch().code != Result::kSuccess ? 2 : 0;
    }
    return 1;
}

bool WindowsService::isService() const
{
    return mImpl->isService;
}

void WindowsService::logEvent(int kind, int category, int eventId, int count, ...)
{
    // The strings must be passed as const char*, for example with c_str(), because logEventV reads
    // them back as that type. The list is opened and closed here, around that one call.
    va_list strings;
    va_start(strings, count);
    mImpl->logEventV(kind, category, eventId, count, strings);
    va_end(strings);
}

}  // namespace de::quorvel::nubex
