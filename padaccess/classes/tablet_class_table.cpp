/*
 * Creates pads and lists their devices by walking a table of rows in order. The public calls hand
 * the process-wide table to createTabletFrom and enumerateTabletsFrom, which take the table as an
 * argument and so work over another one too. Creation makes a pad with the row's factory, loads
 * its driver and stops at the first success; listing runs the enumerators and adds lines that name
 * class and module. Names are compared without regard to case.
 */
#include "padaccess/classes/tablet_class_table.h"

#include <strings.h>

#include <memory>
#include <mutex>

#include "padaccess/pad/status_codes.h"
#include "utility/config/kvconfig.h"
#include "utility/lprintf.h"

namespace harvox::padaccess {

namespace {

const char kEnumerate[] = "getTabletEnumerationByClass2";

bool named(const char* className)
{
    return className != nullptr && *className != '\0';
}

bool sameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// "FirstWT" outside any section of Tablet.ini; empty when not set.
std::string firstModule()
{
    ConfigData* config = nullptr;
    char value[256] = {};
    if (cfg_init(&config, "Tablet.ini") == 0 && getstr(config, "FirstWT", value, sizeof value) != 0) {
        value[0] = '\0';
    }
    cfg_free(&config);
    return value;
}

// Runs the row's enumerator and appends its devices, each description
// followed by the class and module lines and each configuration led by the
// module line. The enumerator's result.
int appendDevices(const KVTabletClassRow& row, void* loaderArgument, const char* className,
                  std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    std::vector<std::string> found, texts;
    const int count = row.m_enumerator(loaderArgument, &found, &texts);
    // The loop ends at the shortest of the count and the two lists, so a negative status adds no
    // records, even when the enumerator has left texts behind, and a count that is too high reads
    // past neither list.
    for (int i = 0; i < count && static_cast<size_t>(i) < found.size() && static_cast<size_t>(i) < texts.size();
         ++i) {
        std::string description = found[static_cast<size_t>(i)];
        // Else the description's last value would swallow the class line.
        if (!description.empty() && description.back() != '\n') {
            description += '\n';
        }
        descriptions->push_back(description + "Class = " + className + "\nModul = " + row.m_modul + "\n");
        configurations->push_back("Driver = " + row.m_modul + "\n" + texts[static_cast<size_t>(i)]);
    }
    return count;
}

}  // namespace

const KVTabletClassTable& tabletClassTable()
{
    static std::once_flag made;
    static KVTabletClassTable* table = nullptr;
    // Threads that arrive during the first call wait until the table is filled. If filling it
    // throws, the unique_ptr frees the unfinished table and the next call tries again.
    std::call_once(made, [] {
        auto rows = std::make_unique<KVTabletClassTable>();
        registerTabletClasses(rows.get());
        table = rows.release();
    });
    return *table;
}

KVTabletIF* createTabletFrom(const KVTabletClassTable& table, void* loaderArgument, const char* className,
                             const std::string& configuration)
{
    static const char kName[] = "CreateTablet2";
    for (const KVTabletClassRow& row : table) {
        if (named(className) && !sameName(row.m_class, className)) {
            continue;
        }
        // The unique_ptr owns the pad until its driver has loaded; release then hands it to the
        // caller. A factory that returns null counts as MEMORY_ERR, and the walk goes on.
        std::unique_ptr<KVTabletIF> pad(row.m_factory(configuration.c_str()));
        const int status = pad ? pad->loadDriver(loaderArgument) : MEMORY_ERR;
        if (status == 0) {
            return pad.release();
        }
        // The failed pad is destroyed before a later row makes one, so two pads of this walk do
        // not exist at once.
        pad.reset();
        lprintf3("%s(%s): %s->loadDriver() returns %d\n", kName, named(className) ? className : "NULL",
                 row.m_class.c_str(), status);
    }
    if (named(className)) {
        lprintf3("%s(%s): Tablet class not registered\n", kName, className);
    }
    return nullptr;
}

int enumerateTabletsFrom(const KVTabletClassTable& table, void* loaderArgument, const char* className,
                         std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    descriptions->clear();
    configurations->clear();
    if (named(className)) {
        for (const KVTabletClassRow& row : table) {
            if (!sameName(row.m_class, className)) {
                continue;
            }
            if (row.m_enumerator == nullptr) {
                return UNSUPPORTED_ERR;
            }
            // The class line carries the name as the caller spelled it, while a listing of all
            // classes uses the table's spelling. A negative result goes back as it is, with both
            // lists empty.
            return appendDevices(row, loaderArgument, className, descriptions, configurations);
        }
        lprintf2("%s(%s): unsupported class, return PARAMETER_ERR(%d)\n", kEnumerate, className, PARAMETER_ERR);
        return PARAMETER_ERR;
    }
    const std::string first = firstModule();
    const KVTabletClassRow* firstRow = nullptr;
    for (const KVTabletClassRow& row : table) {
        if (!first.empty() && sameName(row.m_modul, first.c_str()) && row.m_enumerator != nullptr) {
            firstRow = &row;
            appendDevices(row, loaderArgument, row.m_class.c_str(), descriptions, configurations);
            break;
        }
    }
    for (const KVTabletClassRow& row : table) {
        // The row's address tells whether it was listed above, so the devices of the first module
        // do not come twice.
        if (&row != firstRow && row.m_enumerator != nullptr) {
            appendDevices(row, loaderArgument, row.m_class.c_str(), descriptions, configurations);
        }
    }
    // Counts the records, not the enumerators' results: a class with 2 devices and one that
    // returns -29 give 2.
    return static_cast<int>(descriptions->size());
}

KVTabletIF* CreateTablet2(void* loaderArgument, const char* className, const std::string& configuration)
{
    return createTabletFrom(tabletClassTable(), loaderArgument, className, configuration);
}

KVTabletIF* CreateTablet(const char* className, const std::string& configuration)
{
    return CreateTablet2(nullptr, className, configuration);
}

int getTabletEnumerationByClass2(void* loaderArgument, const char* className, std::vector<std::string>* descriptions,
                                 std::vector<std::string>* configurations)
{
    return enumerateTabletsFrom(tabletClassTable(), loaderArgument, className, descriptions, configurations);
}

int getTabletEnumerationByClass(std::vector<std::string>* descriptions, std::vector<std::string>* configurations)
{
    return getTabletEnumerationByClass2(nullptr, nullptr, descriptions, configurations);
}

int getTabletClassCount()
{
    return static_cast<int>(tabletClassTable().size());
}

const char* getTabletClassName(int index)
{
    const KVTabletClassTable& table = tabletClassTable();
    // A negative index is refused before the cast, which would turn it into a huge number. The
    // pointer leads into the table's own string, so the caller must not free it.
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)].m_class.c_str()
                                                                    : nullptr;
}

const char* getTabletModulName(int index)
{
    const KVTabletClassTable& table = tabletClassTable();
    return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)].m_modul.c_str()
                                                                    : nullptr;
}

}  // namespace harvox::padaccess
