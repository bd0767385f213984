// One object of a large type (a source reader, a console) kept for the whole
// run of a fuzz target: each input makes it afresh in the same storage, so
// that no input pays for allocating and releasing hundreds of kilobytes.
// Only the constructor's work is done again, as it is for a new object.
#pragma once

#include <memory>
#include <new>
#include <utility>

template <typename T>
class fuzz_reused {
   public:
    fuzz_reused() : mem_(static_cast<T*>(::operator new(sizeof(T), std::align_val_t{alignof(T)}))) {}
    ~fuzz_reused() {
        end();
        ::operator delete(mem_, std::align_val_t{alignof(T)});
    }
    fuzz_reused(const fuzz_reused&) = delete;
    fuzz_reused& operator=(const fuzz_reused&) = delete;

    // Ends the object there is, and makes a new one from `args`.
    template <typename... A>
    T& make(A&&... args) {
        end();
        obj_ = std::construct_at(mem_, std::forward<A>(args)...);
        return *obj_;
    }
    // Ends the object (its destructor runs: a reader closes its file).
    void end() {
        if (obj_) std::destroy_at(obj_);
        obj_ = nullptr;
    }

   private:
    T* mem_;
    T* obj_ = nullptr;
};
