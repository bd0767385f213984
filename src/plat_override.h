// A scoped replacement of the platform table, the one way to swap it (the
// in-memory directory, memdir, uses it, as the tests and the fuzz targets
// do): for its lifetime `plat` points at the override's own copy of a table,
// whose fields the caller may change; the table in use before is put back
// when the override goes, also when a test ends early (a failed ASSERT
// returns, an exception unwinds). Overrides nest: the last made goes first.
#pragma once

#include "platform.h"

class plat_override {
   public:
    // Starts as a copy of the table in use.
    plat_override() : plat_override(*plat) {}
    // Starts as a copy of `base` (plat_native: the real calls).
    explicit plat_override(const plat_ops& base) : ops(base), outer_(plat) { plat = &ops; }
    ~plat_override() { plat = outer_; }
    plat_override(const plat_override&) = delete;
    plat_override& operator=(const plat_override&) = delete;

    // The table in use while the override lives.
    plat_ops ops;
    // The table in use before, to hand calls on to.
    const plat_ops& outer() const { return *outer_; }

   private:
    const plat_ops* outer_;
};
