// The device list through its exports against simulated pads: its texts byte
// for byte, the one
// list shared by reference until the last block is freed, and blocks it did
// not hand out.
#include "paddriver/api/tolvane_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "paddriver/api/testing/pad_search_fixture.h"
#include "utility/config/config_cache.h"
#include "utility/oshdr.h"

namespace {

using namespace pad_search_test;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Runs the exports against simulated pads that each test starts. listOnce frees its block, so
// unless a test holds another block, every call probes afresh.
class DeviceListTest : public PadSearchFixture {
protected:
    // The entries of a block of getDeviceList.
    static Entries entriesOf(const HX_WINTAB_DEVICE_ENTRY* block)
    {
        Entries entries;
        for (const HX_WINTAB_DEVICE_ENTRY* entry = block; entry != nullptr && entry->description; ++entry) {
            entries.emplace_back(entry->description, entry->configuration);
        }
        return entries;
    }

    // Builds a list, reads it and hands its block back.
    static Entries listOnce()
    {
        HX_WINTAB_DEVICE_ENTRY* block = nullptr;
        const int count = WTUDeviceList(&block);
        // The texts are copied before the block is freed, since its pointers reach into the list
        // and may die with it.
        Entries entries = entriesOf(block);
        EXPECT_EQ(static_cast<int>(entries.size()), count);
        if (block != nullptr) {
            EXPECT_EQ(1, WTUFreeList(block));
        }
        return entries;
    }

    // The number is the running count within the model; index is the whole index line with its
    // line break, or empty.
    static std::string description(const char* model, int number, const char* index)
    {
        return std::string("Manufacturer = Wacom\nName = Tavrine ") + model + " (" + std::to_string(number) +
               ")\nModel = " + model + "\n" + index;
    }
};

TEST_F(DeviceListTest, UsbSerialAndClientAddressPadsWithTheirTexts)
{
    startPad("STU-500", Usb);
    const SimulatedPad& serial = startPad("STU-430", Pty);
    const SimulatedPad& client = startPad("STU-500", Tcp);
    // 1 asks for serial ports and 8 for the client's address; the USB pad is listed although its
    // value 2 is not set.
    setSetting("USBPad", 1 | 8);
    setSetting("PadPorts", std::to_string(serial.comPort));
    setSetting("PadSocket", client.tcpPort);
    setClientAddress("127.0.0.1");

    // Two separate counts show here. The name number runs per model over all links, so the
    // client's STU-500 is (2). Index runs per link: the serial pad starts at 1, the USB pad at map
    // position 0, which also gives PadPorts = -(0 + 1).
    const Entries expected{
        {description("STU-500", 1, "Index = 0\n"),
         std::string(kStart) + "USBPad = 2\nPadPorts = -1\nPadHosts = USB\\VID_056A&PID_00A1\\SIM100000A1\n"},
        {description("STU-430", 1, "Index = 1\n"),
         std::string(kStart) + "USBPad = 1\nPadPorts = " + std::to_string(serial.comPort) + "\n"},
        {description("STU-500", 2, "Index = 1\n"),
         std::string(kStart) + "USBPad = 8\nPadSocket = " + std::to_string(client.tcpPort) + "\n"},
    };
    EXPECT_EQ(expected, listOnce());
}

TEST_F(DeviceListTest, AVirtualChannelPadHasNoIndexLine)
{
    // The channel pad is started first yet expected second, because the order follows the search,
    // not the start. Both are STU-520, so it takes number 2.
    startChannelPad("STU-520", "sim:SIM100000A3:0");
    startPad("STU-520", Usb);

    const Entries expected{
        {description("STU-520", 1, "Index = 0\n"),
         std::string(kStart) + "USBPad = 2\nPadPorts = -1\nPadHosts = USB\\VID_056A&PID_00A3\\SIM100000A3\n"},
        {description("STU-520", 2, ""), std::string(kStart) + "USBPad = 16\n"},
    };
    EXPECT_EQ(expected, listOnce());
}

TEST_F(DeviceListTest, WithoutUSBPadOnlyUsbPadsAndTheVirtualChannelAreTried)
{
    // USBPad stays unset, while PadPorts names the port of a serial pad that is running.
    startPad("STU-540", Usb);
    const SimulatedPad& serial = startPad("STU-430", Pty);
    setSetting("PadPorts", std::to_string(serial.comPort));
    const utility_test::LogCapture log;

    const Entries entries = listOnce();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(description("STU-540", 1, "Index = 0\n"), entries[0].first);
    // The channel was tried without finding a pad; the empty log of the second pad shows that its
    // port was left alone.
    EXPECT_NE(std::string::npos, logged(log).find("DeviceList::searchForPad(pszHost=VirtualChannel)"));
    EXPECT_TRUE(padLog(1).empty()) << "the serial pad was probed";
}

TEST_F(DeviceListTest, PadsOfUnknownModelsAreLoggedAndSkipped)
{
    // A USB map with a product id of none of the six, and a serial pad whose
    // name carries a model only in its middle (it answers, its model is 0).
    setSetting("USBMap", "registry; HKLM\\Software\\Test\\Map");
    WriteRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Test\\Map", "0",
                           "USB\\VID_056A&PID_00A6\\SIM1");
    // This identifier is in lower case: the prefix comparison ignores case, and the text goes into
    // the configuration unchanged.
    WriteRegistryKeyString(hx_reg_root(HX_REG_LOCAL_MACHINE), "Software\\Test\\Map", "1",
                           "usb\\vid_056a&pid_00a3\\SIM2");
    const SimulatedPad& odd = startPad("STU-500", Pty, {"--set", "name=XSTU-500"});
    const SimulatedPad& serial = startPad("STU-300", Pty);
    setSetting("USBPad", 1);
    setSetting("PadPorts", std::to_string(odd.comPort) + " " + std::to_string(serial.comPort));
    const utility_test::LogCapture log;

    // Skipping affects the two indexes differently. The unknown map entry still takes position 0,
    // so the next one is Index = 1 with PadPorts = -2; the refused serial pad takes no number, so
    // the STU-300 is Index = 1.
    const Entries expected{
        {description("STU-520", 1, "Index = 1\n"),
         std::string(kStart) + "USBPad = 2\nPadPorts = -2\nPadHosts = usb\\vid_056a&pid_00a3\\SIM2\n"},
        {description("STU-300", 1, "Index = 1\n"),
         std::string(kStart) + "USBPad = 1\nPadPorts = " + std::to_string(serial.comPort) + "\n"},
    };
    EXPECT_EQ(expected, listOnce());
    EXPECT_NE(std::string::npos,
              logged(log).find("2 DeviceList::DeviceList(): unexpected hw string: USB\\VID_056A&PID_00A6\\SIM1\n"));
    EXPECT_NE(std::string::npos, logged(log).find("2 DeviceList::DeviceList(): pad XSTU-500 of unknown model 0 skipped"));
}

TEST_F(DeviceListTest, OneListUntilEveryBlockIsFreedThenANewProbe)
{
    SimulatedPad& pad = startPad("STU-300", Usb);

    HX_WINTAB_DEVICE_ENTRY* first = nullptr;
    HX_WINTAB_DEVICE_ENTRY* second = nullptr;
    ASSERT_EQ(1, WTUDeviceList(&first));
    pad.process->command("unplug");
    pad.process.reset();
    // The pad no longer exists, so a count of 1 can come just from the list built earlier.
    ASSERT_EQ(1, WTUDeviceList(&second)) << "a held list is not probed again";
    EXPECT_NE(first, second);
    EXPECT_EQ(entriesOf(first), entriesOf(second));
    EXPECT_EQ(first->description, second->description) << "the texts of one list";

    // References go from 2 to 1 here, up to 2 with the third block and down to 0 with the last two
    // frees, which destroys the list.
    EXPECT_EQ(1, WTUFreeList(first));
    HX_WINTAB_DEVICE_ENTRY* third = nullptr;
    ASSERT_EQ(1, WTUDeviceList(&third)) << "one block still holds the list";
    EXPECT_EQ(1, WTUFreeList(third));
    EXPECT_EQ(1, WTUFreeList(second));

    // Starts non-null, so the check below proves that the out pointer was cleared.
    HX_WINTAB_DEVICE_ENTRY* after = first;
    EXPECT_EQ(0, WTUDeviceList(&after)) << "the pad is gone once the list is made again";
    EXPECT_EQ(nullptr, after);
}

TEST_F(DeviceListTest, ABlockItDidNotHandOutIsNeitherFreedNorCounted)
{
    startPad("STU-530", Usb);
    HX_WINTAB_DEVICE_ENTRY* held = nullptr;
    ASSERT_EQ(1, WTUDeviceList(&held));

    void* foreign = nullptr;
    ASSERT_EQ(0, MallocMemBlock(&foreign, 32));
    int onStack = 0;
    // A tracked allocation made elsewhere, an address that is no allocation, and null: each is
    // refused before anything is freed.
    for (void* block : {foreign, static_cast<void*>(&onStack), static_cast<void*>(nullptr)}) {
        EXPECT_EQ(0, WTUFreeList(static_cast<HX_WINTAB_DEVICE_ENTRY*>(block)));
    }
    EXPECT_EQ(1, IsValidMemBlock(foreign));
    EXPECT_EQ(0, WTUFreeList(held + 1)) << "inside a block is not a block";

    // Had one of the refused calls dropped the reference, the list would be gone and the next call
    // would count 0.
    mPads.clear();  // a new probe would find nothing now
    HX_WINTAB_DEVICE_ENTRY* again = nullptr;
    ASSERT_EQ(1, WTUDeviceList(&again)) << "the held list went away";
    EXPECT_EQ(1, WTUFreeList(again));
    EXPECT_EQ(1, WTUFreeList(held));
    EXPECT_EQ(0, WTUFreeList(held)) << "a block is freed once";
    _FreeMem(&foreign);
}

// Every configuration the search makes reads "Tablet.ini" of the working
// folder; a file that stays the same is parsed once.
TEST_F(DeviceListTest, AnUnchangedTabletIniIsParsedOnceForAllLists)
{
    startPad("STU-540", Usb);
    std::string text = "[WTAVRINE]\nUSBPad = 2\n";
    for (int i = 0; i < 1000; ++i) {
        text += "[S" + std::to_string(i) + "]\nk=1\n";
    }
    mFolder.write("Tablet.ini", text);
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir(mFolder.path().c_str()));

    const unsigned long before = utility::configFilesParsed();
    // The first list is destroyed before the second is made, so a second configuration is built;
    // the parse counter still rises by just 1.
    EXPECT_EQ(1u, listOnce().size());
    EXPECT_EQ(1u, listOnce().size());
    EXPECT_EQ(1u, utility::configFilesParsed() - before);
    // The working folder belongs to the whole process, so it is put back for later tests.
    EXPECT_EQ(0, chdir(previous));
}

TEST_F(DeviceListTest, NoPadsGiveNoBlockAndHoldNoReference)
{
    HX_WINTAB_DEVICE_ENTRY empty{};
    HX_WINTAB_DEVICE_ENTRY* block = &empty;
    EXPECT_EQ(0, WTUDeviceList(&block));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0, WTUDeviceList(nullptr));

    // The empty list gave its reference back and was destroyed; had it been kept, it would hide
    // this pad, which starts later.
    startPad("STU-430", Usb);
    EXPECT_EQ(1u, listOnce().size()) << "an empty list was kept";
}

}  // namespace
