#pragma once
// The pad classes the layer knows: one row per class with its driver
// module, a factory and, where the family can list its devices, an
// enumerator. CreateTablet2 creates and loads a pad of a named class, or of
// the first class in table order that finds one; getTabletEnumerationByClass2
// collects the devices the enumerators find as pairs of a description
// ("key = value" lines) and a configuration text that opens exactly that
// device again.
#include <string>
#include <vector>

#include "padaccess/pad/tablet_if.h"

namespace harvox::padaccess {

// A new pad object that keeps the configuration text as its device text
// (null: none); the driver is not loaded yet. Null when no
// memory is left.
using KVTabletFactory = KVTabletIF* (*)(const char* configuration);
// Appends one description and one configuration text per device found;
// returns how many (0 or a negative status when none).
using KVTabletEnumerator = int (*)(void* loaderArgument, std::vector<std::string>* descriptions,
                                   std::vector<std::string>* configurations);

struct KVTabletClassRow {
    std::string m_modul;
    std::string m_class;
    KVTabletFactory m_factory;
    KVTabletEnumerator m_enumerator;  // null: the class cannot list its devices
};
using KVTabletClassTable = std::vector<KVTabletClassRow>;

// The process-wide table, made on first use (by any thread) and never freed.
const KVTabletClassTable& tabletClassTable();
// Appends the layer's rows in the order of auto-detection and enumeration.
void registerTabletClasses(KVTabletClassTable* table);

// A loaded pad (state Idle) that the caller owns, or null. className null or
// empty: every class in table order until one loads.
KVTabletIF* CreateTablet2(void* loaderArgument, const char* className, const std::string& configuration);
KVTabletIF* CreateTablet(const char* className, const std::string& configuration);
// Empties both lists, then fills them. With a class: -1 for an unknown
// class, -5 for one without an enumerator, else the enumerator's result.
// Without: the number of devices of all classes, the module that
// "FirstWT" of Tablet.ini names first.
int getTabletEnumerationByClass2(void* loaderArgument, const char* className, std::vector<std::string>* descriptions,
                                 std::vector<std::string>* configurations);
int getTabletEnumerationByClass(std::vector<std::string>* descriptions, std::vector<std::string>* configurations);

int getTabletClassCount();
// Null for an index outside the table.
const char* getTabletClassName(int index);
const char* getTabletModulName(int index);

// The same over another table.
KVTabletIF* createTabletFrom(const KVTabletClassTable& table, void* loaderArgument, const char* className,
                             const std::string& configuration);
int enumerateTabletsFrom(const KVTabletClassTable& table, void* loaderArgument, const char* className,
                         std::vector<std::string>* descriptions, std::vector<std::string>* configurations);

}  // namespace harvox::padaccess
