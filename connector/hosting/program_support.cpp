#include "connector/hosting/program_support.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/net/tcp_connection.h"

void printUsage()
{
    std::fputs("Usage: Harvox3 -install [CONFIGURATION]\n"
               "       Harvox3 -uninstall\n"
               "       Harvox3 -start\n"
               "       Harvox3 -stop\n"
               "       Harvox3 -session [-d] [CONFIGURATION]\n"
               "       Harvox3 -server [CONFIGURATION]\n"
               "       Harvox3 -version\n",
               stderr);
    std::exit(1);
}

const char* startWinSock()
{
    return de::quorvel::nubex::TCPConnection::initWinSock() == 0 ? nullptr
                                                                 : "cannot initialize WinSock";
}
