// The rows of the pad class table, in the order of auto-detection and of
// enumeration.
#include "padaccess/tablet_class_table.h"

namespace harvox::padaccess {

void registerTabletClasses(KVTabletClassTable* table)
{
    (void)table;
}

}  // namespace harvox::padaccess
