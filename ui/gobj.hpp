#pragma once
// Ownership of GObject references, weak references, lambda signal handlers
// and main-loop sources. Nothing outside this header calls g_object_unref or
// writes C callback trampolines by hand.

#include <glib-object.h>

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace gobj {

// One strong reference. `adopt` takes over a reference the caller owns and
// sinks a floating one, so a freshly built widget and a transfer-full return
// value are held the same way; `share` adds a reference of its own.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : ptr_(other.ptr_) {
        if (ptr_) g_object_ref(ptr_);
    }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~Ref() { reset(); }

    static Ref adopt(T* ptr) {
        Ref r;
        if (!ptr) return r;
        // A floating reference becomes ours; a full one already is.
        if (g_object_is_floating(ptr)) g_object_ref_sink(ptr);
        r.ptr_ = ptr;
        return r;
    }
    // Takes over a full reference as it is, floating flag untouched (the
    // result of g_weak_ref_get).
    static Ref take_full(T* ptr) {
        Ref r;
        r.ptr_ = ptr;
        return r;
    }
    static Ref share(T* ptr) {
        Ref r;
        if (ptr) r.ptr_ = static_cast<T*>(g_object_ref_sink(ptr));
        return r;
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    template <typename U>
    U* as() const {
        return reinterpret_cast<U*>(ptr_);
    }
    void reset() {
        if (auto* p = std::exchange(ptr_, nullptr)) g_object_unref(p);
    }
    // Hands the reference to the caller.
    T* release() { return std::exchange(ptr_, nullptr); }

    friend bool operator==(const Ref& a, const Ref& b) { return a.ptr_ == b.ptr_; }

private:
    T* ptr_ = nullptr;
};

// A weak reference that yields a strong one while the object lives.
template <typename T>
class WeakRef {
public:
    WeakRef() { g_weak_ref_init(&ref_, nullptr); }
    explicit WeakRef(T* ptr) { g_weak_ref_init(&ref_, ptr); }
    WeakRef(const WeakRef& other) {
        GObject* p = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&other.ref_)));
        g_weak_ref_init(&ref_, p);
        if (p) g_object_unref(p);
    }
    WeakRef& operator=(const WeakRef& other) {
        if (this != &other) {
            GObject* p = static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&other.ref_)));
            g_weak_ref_set(&ref_, p);
            if (p) g_object_unref(p);
        }
        return *this;
    }
    ~WeakRef() { g_weak_ref_clear(&ref_); }

    Ref<T> lock() const {
        return Ref<T>::take_full(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_))));
    }
    bool alive() const { return static_cast<bool>(lock()); }
    void set(T* ptr) { g_weak_ref_set(&ref_, ptr); }

private:
    GWeakRef ref_;
};

template <typename T>
WeakRef<T> weak(T* ptr) {
    return WeakRef<T>(ptr);
}

namespace detail {

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <typename F, typename R, typename Tuple>
struct Thunk;
template <typename F, typename R, typename... A>
struct Thunk<F, R, std::tuple<A...>> {
    static R call(A... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};

template <typename F>
void destroy_closure_data(gpointer data, GClosure*) {
    delete static_cast<F*>(data);
}

template <typename F>
GCallback thunk_for() {
    using S = Signature<F>;
    return reinterpret_cast<GCallback>(&Thunk<F, typename S::Result, typename S::Args>::call);
}

}  // namespace detail

// Connects a lambda to a signal. The lambda's parameter list is the signal's
// C signature without the trailing user-data pointer; it is destroyed with
// the connection.
template <typename F>
gulong connect(gpointer instance, const char* signal, F&& handler, bool after = false) {
    using Fn = std::decay_t<F>;
    auto* data = new Fn(std::forward<F>(handler));
    return g_signal_connect_data(instance, signal, detail::thunk_for<Fn>(), data, &detail::destroy_closure_data<Fn>,
                                 after ? G_CONNECT_AFTER : GConnectFlags(0));
}

template <typename F>
gulong connect_after(gpointer instance, const char* signal, F&& handler) {
    return connect(instance, signal, std::forward<F>(handler), true);
}

// Like connect, but the connection also goes away when `receiver` is
// finalized, so a handler never outlives the object it works on.
template <typename F>
gulong connect_object(gpointer instance, const char* signal, GObject* receiver, F&& handler, bool after = false) {
    using Fn = std::decay_t<F>;
    auto* data = new Fn(std::forward<F>(handler));
    GClosure* closure = g_cclosure_new(detail::thunk_for<Fn>(), data, &detail::destroy_closure_data<Fn>);
    g_object_watch_closure(receiver, closure);
    return g_signal_connect_closure(instance, signal, closure, after);
}

namespace detail {
template <typename F>
gboolean source_thunk(gpointer data) {
    return (*static_cast<F*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
template <typename F>
void destroy_source_data(gpointer data) {
    delete static_cast<F*>(data);
}
}  // namespace detail

// Main-loop sources running a lambda that returns whether to keep going.
template <typename F>
guint timeout_add(guint ms, F&& fn) {
    using Fn = std::decay_t<F>;
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &detail::source_thunk<Fn>, new Fn(std::forward<F>(fn)),
                              &detail::destroy_source_data<Fn>);
}
template <typename F>
guint timeout_add_seconds(guint seconds, F&& fn) {
    using Fn = std::decay_t<F>;
    return g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, &detail::source_thunk<Fn>,
                                      new Fn(std::forward<F>(fn)), &detail::destroy_source_data<Fn>);
}
template <typename F>
guint idle_add(F&& fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
    using Fn = std::decay_t<F>;
    return g_idle_add_full(priority, &detail::source_thunk<Fn>, new Fn(std::forward<F>(fn)),
                           &detail::destroy_source_data<Fn>);
}

// Owned C strings and errors from GLib.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<char, GFreeDeleter>;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

inline std::string take_string(char* owned) {
    CharPtr holder(owned);
    return owned ? std::string(owned) : std::string();
}

}  // namespace gobj
