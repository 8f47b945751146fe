// The shipped 32-bit plug-in as the ICA client loads it: an i386 shared
// object whose Load gives a driver that opens, answers channel data and
// describes itself. Only the 32-bit tree builds it.
#include <dlfcn.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "vcclient/ica/testing/ica_fake_host.h"

namespace zerr {
namespace {

using testing::FakeIcaHost;

#ifdef ZERR32_MODULE

TEST(Zerr32Module, IsAnI386SharedObject)
{
    std::ifstream file(ZERR32_MODULE, std::ios::binary);
    unsigned char header[20] = {};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header), sizeof header));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 1, 3), "ELF");
    EXPECT_EQ(header[4], 1);   // 32-bit
    EXPECT_EQ(header[5], 1);   // little endian
    EXPECT_EQ(header[16], 3);  // a shared object
    EXPECT_EQ(header[18], 3);  // Intel 80386
}

TEST(Zerr32Module, ItsLoadGivesAWorkingDriver)
{
    void* module = dlopen(ZERR32_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto load = reinterpret_cast<PLOAD>(dlsym(module, "Load"));
    ASSERT_NE(load, nullptr);
    {
        FakeIcaHost host(load);
        ASSERT_EQ(host.loadResult(), CLIENT_STATUS_SUCCESS);
        host.ini["HPC"] = 0;
        uint16_t size = 0;
        ASSERT_EQ(host.open(&size), CLIENT_STATUS_SUCCESS);
        EXPECT_EQ(size, 24);

        uint8_t record[52] = {};
        VDINFO info{record, 40};
        EXPECT_EQ(host.call(VDxINFO, &info), CLIENT_ERROR_BUFFER_TOO_SMALL);
        ASSERT_EQ(host.call(VDxINFO, &info), CLIENT_STATUS_SUCCESS);
        EXPECT_EQ(record[48] | record[49] << 8, 1000);

        host.deliver({0x00, 0x03});
        EXPECT_EQ(host.poll(), CLIENT_STATUS_NO_DATA);
        ASSERT_EQ(host.sent().size(), 1u);
        EXPECT_EQ(host.sent()[0].data.size(), 16u);
        EXPECT_EQ(host.sent()[0].data[1], 0x03);
    }
    dlclose(module);
}

#else

TEST(Zerr32Module, IsAnI386SharedObject) { GTEST_SKIP() << "libzerr32.so is built in the 32-bit tree only"; }

#endif

}  // namespace
}  // namespace zerr
