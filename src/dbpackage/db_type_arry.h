#pragma once
// DbTypeArry, a growable array of pointers to records. It does not own them:
// whoever fills it releases the records.
#include <cstddef>
#include <vector>

#include "dbpackage/c_db.h"

class DbTypeArry {
public:
    using Comparator = int (*)(const void*, const void*);

    void Add(C_DB* record) { items_.push_back(record); }
    std::size_t GetSize() const { return items_.size(); }
    C_DB* GetAt(std::size_t index) const { return items_[index]; }
    void Reserve(std::size_t count) { items_.reserve(count); }
    void RemoveAll() { items_.clear(); }

    // Sorts the pointers in place with the C library quicksort; compare gets
    // pointers to two elements of the array.
    void Sort(Comparator compare);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<C_DB*> items_;
};

// The order of the package's records: descending by tileKey, then descending by
// yScaled, both compared as signed values. Arguments point to two C_DB pointers.
int CompareRecords(const void* a, const void* b);
