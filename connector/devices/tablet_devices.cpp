/*
 * Turns the descriptions and configurations that a class table's enumerators return into a list of
 * entries, and makes connected devices from those entries or from a fixed default class.
 * enumerate() rebuilds the list, and open() runs it first if it has never run, so an index refers
 * to the latest listing. Both ways of opening end in openPad(), which creates and connects the pad
 * and wraps it in a new device. Failed opens return null and leave the reason in an error text
 * shared by all calls, with a flag beside it for a reserved pad.
 */
#include "connector/devices/tablet_devices.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "connector/devices/pad_devices.h"
#include "padaccess/empty_list_reason.h"
#include "connector/devices/session_security.h"
#include "padaccess/pad/status_codes.h"
#include "connector/devices/tablet_device.h"

namespace harvox::padaccess {

namespace {

const char kDefaultClass[] = "KVTabletWTavrine";
const char kDefaultEncrypted[] = "[WTAVRINE]\nEncryptData=1\n";
// The leading newline keeps the key on a line of its own even after a configuration without a
// final newline. Otherwise it leaves an empty line: "Driver = Tolvane\n" becomes "Driver =
// Tolvane\n\nEncryptData=1\n".
const char kEncryptSuffix[] = "\nEncryptData=1\n";
// An empty list is explained at most this often.
constexpr std::chrono::minutes kReasonInterval{1};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void assign(const std::string& key, const std::string& value, CaptureDeviceEntry* entry)
{
    if (key == "Class") {
        entry->deviceClass = value;
    } else if (key == "Manufacturer") {
        entry->manufacturer = value;
    } else if (key == "Model") {
        entry->model = value;
    } else if (key == "Modul") {
        entry->module = value;
    } else if (key == "Name") {
        entry->name = value;
    } else if (key == "Paired") {
        // Only the exact text "1" counts: "yes" gives false, and so does "1 " with a trailing
        // blank.
        entry->paired = value == "1";
    }
}

}  // namespace

// Fields whose key does not occur keep what the entry held before, and a repeated key overwrites
// the earlier value.
void parseTabletDescription(const std::string& text, CaptureDeviceEntry* entry)
{
    size_t at = 0;
    const size_t end = text.size();
    while (at < end) {
        while (at < end && (isBlank(text[at]) || text[at] == '\n')) {
            ++at;
        }
        const size_t keyStart = at;
        // A key ends at its first blank, so in "just words" the key is "just" and the next
        // character is 'w', not '='; such a line is dropped below.
        while (at < end && !isBlank(text[at]) && text[at] != '=' && text[at] != '\n') {
            ++at;
        }
        const std::string key = text.substr(keyStart, at - keyStart);
        while (at < end && isBlank(text[at])) {
            ++at;
        }
        if (at >= end || text[at] != '=') {
            while (at < end && text[at] != '\n') {
                ++at;
            }
            continue;
        }
        ++at;
        while (at < end && isBlank(text[at])) {
            ++at;
        }
        const size_t valueStart = at;
        while (at < end && text[at] != '\n') {
            ++at;
        }
        // Trailing blanks and carriage returns stay part of the value.
        assign(key, text.substr(valueStart, at - valueStart), entry);
    }
}

struct KVTabletDevices::Impl {
    Logger* m_logger;
    const KVTabletClassTable* m_table;
    std::vector<CaptureDeviceEntry> m_entries;
    std::string m_errorText;
    bool m_wrongDevice = false;
    // Tells whether m_lastExplained holds a real time; without it the first empty list could be
    // taken for a repeat.
    bool m_explained = false;
    std::chrono::steady_clock::time_point m_lastExplained;
    // Separates "never listed" from "listed and found nothing", so that open() does not search
    // again after an empty listing.
    bool m_enumerated = false;
};

KVTabletDevices::KVTabletDevices(Logger* logger, const KVTabletClassTable* table)
    : m_impl(new Impl{logger, table != nullptr ? table : &tabletClassTable(), {}, {}, false, false, {}, false})
{
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
KVTabletDevices::~KVTabletDevices() = default;

bool KVTabletDevices::enumerate()
{
    m_impl->m_errorText.clear();
    // Pointers handed out by getEntry() point into this vector and end here.
    m_impl->m_entries.clear();
    m_impl->m_enumerated = true;
    std::vector<std::string> descriptions, configurations;
    enumerateTabletsFrom(*m_impl->m_table, nullptr, nullptr, &descriptions, &configurations);
    // The two lists are paired by position; a surplus in either one is ignored.
    for (size_t i = 0; i < descriptions.size() && i < configurations.size(); ++i) {
        CaptureDeviceEntry entry;
        entry.configuration = configurations[i];
        parseTabletDescription(descriptions[i], &entry);
        m_impl->m_entries.push_back(entry);
    }
    if (m_impl->m_entries.empty())
        explainEmptyList();
    return true;
}

void KVTabletDevices::explainEmptyList()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_impl->m_logger == nullptr || (m_impl->m_explained && now - m_impl->m_lastExplained < kReasonInterval))
        return;
    m_impl->m_explained = true;
    m_impl->m_lastExplained = now;
    m_impl->m_logger->warn(("enumerate found no device: " + explainEmptyDeviceList(*m_impl->m_table)).c_str());
}

int KVTabletDevices::getCount()
{
    return static_cast<int>(m_impl->m_entries.size());
}

const CaptureDeviceEntry* KVTabletDevices::getEntry(unsigned index)
{
    if (index >= m_impl->m_entries.size()) {
        m_impl->m_errorText = "index out of range";
        return nullptr;
    }
    return &m_impl->m_entries[index];
}

CaptureDevice* KVTabletDevices::open(unsigned index, bool encrypt)
{
    // Cleared before the index check, so that a bad index after a reserved pad does not still
    // report the reservation.
    m_impl->m_wrongDevice = false;
    // A page may select by number without listing first, as the mock list
    // lets it: the numbers are those the first listing gives.
    if (!m_impl->m_enumerated)
        enumerate();
    if (index >= m_impl->m_entries.size()) {
        m_impl->m_errorText = "index out of range";
        return nullptr;
    }
    const CaptureDeviceEntry& entry = m_impl->m_entries[index];
    return openPad(entry.deviceClass.c_str(), entry.configuration + (encrypt ? kEncryptSuffix : ""));
}

CaptureDevice* KVTabletDevices::openDefault(bool encrypt)
{
    m_impl->m_wrongDevice = false;
    return openPad(kDefaultClass, encrypt ? kDefaultEncrypted : "");
}

CaptureDevice* KVTabletDevices::openPad(const char* className, const std::string& configuration)
{
    // Owned here until the device takes over, so a pad that fails to connect is deleted on return.
    std::unique_ptr<KVTabletIF> pad(createTabletFrom(*m_impl->m_table, nullptr, className, configuration));
    if (!pad) {
        m_impl->m_errorText = "no capture device found";
        return nullptr;
    }
    const int status = pad->connect();
    if (status != 0) {
        char text[64];
        snprintf(text, sizeof text, "connect() failed, error %d", status);
        m_impl->m_errorText = text;
        m_impl->m_wrongDevice = status == IN_USE_ERR;
        return nullptr;
    }
    return new KVTabletDevice(pad.release(), m_impl->m_logger, m_impl->m_table);
}

const char* KVTabletDevices::getErrorText()
{
    return m_impl->m_errorText.c_str();
}

bool KVTabletDevices::wrongDevice()
{
    return m_impl->m_wrongDevice;
}

void KVTabletDevices::shutdown()
{
    removeSessionSecurityValues(m_impl->m_logger);
}

}  // namespace harvox::padaccess

CaptureDevices* createPadDevices(Logger* logger)
{
    return new harvox::padaccess::KVTabletDevices(logger);
}
