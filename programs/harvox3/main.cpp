// Harvox3: the capture service, its console front end ("-server") and the
// per-session worker ("-session").
#include <cstdio>
#include <cstring>

#include "connector/hosting/program_support.h"
#include "connector/hosting/service.h"
#include "connector/hosting/session_worker.h"

namespace {

// The service object of the process, with its logger.
Service service;

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "-session") == 0)
        return sessionWorkerMain(service.getLogger(), argc - 2, argv + 2, {printUsage, false});
    if (argc >= 2 && std::strcmp(argv[1], "-server") == 0) {
        if (argc > 3)
            printUsage();
        service.run(argc == 3 ? argv[2] : "");
        return 0;
    }
    if (argc == 2 && isVersionOption(argv[1])) {
        std::printf("%s -- %s\n", versionText().c_str(), "signature capture service for web pages on this computer");
        return 0;
    }
    if (argc == 2 && isHelpOption(argv[1]))
        printHelp();
    const int result = service.main(argc, argv);
    if (result == 1)
        printUsage();
    return result;
}
