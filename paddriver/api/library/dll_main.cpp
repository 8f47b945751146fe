// The library's entry point: load and unload of libTolvane.so. Loading
// initialises OpenSSL's crypto library (error strings; all ciphers and
// digests); unloading releases the default instance, whose threads end first.
#include <openssl/crypto.h>

#include <atomic>

#include "paddriver/api/default_instance.h"
#include "utility/lprintf.h"

namespace {

std::atomic<unsigned> gReferences{0};

// GetSystemMetrics(SM_TABLETPC): this system is never a Tablet PC.
constexpr int kTabletPc = 0;

__attribute__((constructor)) void processAttach()
{
    OPENSSL_init_crypto(2, nullptr);
    OPENSSL_init_crypto(12, nullptr);
    const unsigned references = ++gReferences;
    lprintf(2, "%s.%s(): Loading V %d.%d.%d.%d %s, references: %u\n", "Tolvane", "DllMain", 3, 2, 0, 2, "",
            references);
    if (kTabletPc != 0) {
        lprintf(3, "%s.%s(): %s.dll loaded on a TabletPC - is this intended?\n", "Tolvane", "DllMain", "Tolvane");
    }
}

__attribute__((destructor)) void processDetach()
{
    const unsigned references = --gReferences;
    releaseDefaultInstance();
    lprintf(4, "%s.%s(): unloading, references: %u\n", "Tolvane", "DllMain", references);
}

}  // namespace
