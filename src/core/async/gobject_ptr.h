#pragma once

#include <glib-object.h>

#include <utility>

namespace pelora {

// Owns one reference to a GObject and drops it on destruction.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) {
        GObjectPtr p;
        p.object_ = object;
        return p;
    }
    // Adds a reference of its own (a "transfer none" value).
    static GObjectPtr share(T* object) {
        GObjectPtr p;
        p.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return p;
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) {
            g_object_ref(object_);
        }
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* o = std::exchange(object_, nullptr)) {
            g_object_unref(o);
        }
    }
    T* get() const { return object_; }
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

}  // namespace pelora
