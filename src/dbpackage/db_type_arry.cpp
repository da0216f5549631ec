/*
 * Sorts the record pointers, not the records; those equal in both fields end up in no fixed order.
 */
#include "dbpackage/db_type_arry.h"

#include <cstdlib>

void DbTypeArry::Sort(Comparator compare) {
    if (!items_.empty())
        std::qsort(items_.data(), items_.size(), sizeof(C_DB*), compare);
}

int CompareRecords(const void* a, const void* b) {
    const C_DB& left = **static_cast<C_DB* const*>(a);
    const C_DB& right = **static_cast<C_DB* const*>(b);
    // Compared, not subtracted: a difference could overflow.
    if (left.tileKey != right.tileKey)
        return left.tileKey > right.tileKey ? -1 : 1;
    if (left.yScaled != right.yScaled)
        return left.yScaled > right.yScaled ? -1 : 1;
    return 0;
}
