#pragma once
// Storage for the records of one package build: fixed-size blocks, so that a
// record never moves once made and the records cost one allocation per block
// rather than one each.
#include <cstddef>
#include <memory>
#include <vector>

#include "dbpackage/c_db.h"

namespace velmar {

class RecordPool {
public:
    static constexpr std::size_t kBlockSize = 4096;

    // A fresh record, valid until the pool is destroyed.
    C_DB* Make() {
        if (used_ == kBlockSize || blocks_.empty()) {
            blocks_.push_back(std::make_unique<C_DB[]>(kBlockSize));
            used_ = 0;
        }
        return &blocks_.back()[used_++];
    }

    // Hands the last record made back, so that a record that was not finished
    // leaves no trace.
    void DropLast() {
        if (used_ > 0)
            blocks_.back()[--used_] = C_DB{};
    }

private:
    std::vector<std::unique_ptr<C_DB[]>> blocks_;
    std::size_t used_ = 0;
};

}  // namespace velmar
