#pragma once
// Ownership of GObject references, weak references, lambda signal handlers,
// main-loop sources, widget tick callbacks and one-shot async callbacks.
// Nothing outside this header (and ui/gobj.cpp, for the ticks) calls
// g_object_unref, g_source_remove or writes C callback trampolines by hand.
//
// In builds without NDEBUG a handler is checked against the signal it is
// connected to, and a cast with `as` against the instance's type: a lambda
// with one parameter too few, or a bool where the signal returns gboolean,
// compiles but is undefined behaviour when the signal runs, so such a fault
// ends the process at the connection, naming the signal.

#include <glib-object.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GAsyncResult GAsyncResult;

namespace gobj {

// One strong reference. `adopt` takes over a reference the caller owns and
// sinks a floating one, so a freshly built widget and a transfer-full return
// value are held the same way; `share` adds a reference of its own.
// The GType of a C instance struct, for the checked casts. Registered with
// GOBJ_TYPE (ui/gtypes.hpp registers the toolkit's types).
template <typename T>
struct TypeOf;

#define GOBJ_TYPE(CType, get_type)                 \
    template <>                                    \
    struct gobj::TypeOf<CType> {                   \
        static GType get() { return (get_type)(); } \
    }

namespace detail {
[[noreturn]] inline void fail(const char* what, const char* name) {
    std::fprintf(stderr, "Interner Fehler: %s: %s\n", what, name);
    std::abort();
}

// Ends the process when `instance` is not a U (null passes).
template <typename U>
void check_instance(const void* instance) {
#ifndef NDEBUG
    if (instance && !G_TYPE_CHECK_INSTANCE_TYPE(const_cast<void*>(instance), TypeOf<U>::get()))
        fail("falscher Typ", g_type_name(TypeOf<U>::get()));
#else
    (void)instance;
#endif
}
}  // namespace detail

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
    // The object as a U: a base type, or a subtype it is checked to be.
    template <typename U>
    U* as() const {
        detail::check_instance<U>(ptr_);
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

// A new reference of our own to a widget the toolkit just built (floating)
// or handed out, as a T it is checked to be.
template <typename T>
Ref<T> own(gpointer object) {
    detail::check_instance<T>(object);
    return Ref<T>::share(static_cast<T*>(object));
}

// Upgrading a weak handle. A record with a lifecycle of its own declares an
// `upgrade` for its weak pointer next to it (found by argument-dependent
// lookup) that also refuses a record past its end.
template <typename T>
std::shared_ptr<T> upgrade(const std::weak_ptr<T>& weak) {
    return weak.lock();
}
template <typename T>
Ref<T> upgrade(const WeakRef<T>& weak) {
    return weak.lock();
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

// What a C++ parameter is to the check: the marshaller passes each argument
// as its GType's fundamental type says, so a handler parameter of another
// kind (an int where a double comes) reads the wrong register or width.
enum class ParamKind : unsigned char { Int, UInt, Long, ULong, Char, UChar, Float, Double, Bool, Enum, String, Pointer, Other };

template <typename T>
constexpr ParamKind param_kind() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) return ParamKind::Bool;
    else if constexpr (std::is_enum_v<U>) return ParamKind::Enum;
    else if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>) return ParamKind::String;
    else if constexpr (std::is_pointer_v<U>) return ParamKind::Pointer;
    else if constexpr (std::is_same_v<U, float>) return ParamKind::Float;
    else if constexpr (std::is_same_v<U, double>) return ParamKind::Double;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 1)
        return std::is_same_v<U, unsigned char> ? ParamKind::UChar : ParamKind::Char;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == sizeof(gint))
        return std::is_signed_v<U> ? ParamKind::Int : ParamKind::UInt;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == sizeof(gint64))
        return std::is_signed_v<U> ? ParamKind::Long : ParamKind::ULong;
    else return ParamKind::Other;
}

// Whether a parameter of `kind` receives an argument of GType `type`. A
// gboolean is an int, so a C++ bool fits nothing; enums and flags arrive as
// their C enum type or as a plain int of their size.
inline bool param_fits(GType type, ParamKind kind) {
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
    case G_TYPE_INT: return kind == ParamKind::Int;
    case G_TYPE_UINT: return kind == ParamKind::UInt;
    case G_TYPE_LONG:
    case G_TYPE_INT64: return kind == ParamKind::Long;
    case G_TYPE_ULONG:
    case G_TYPE_UINT64: return kind == ParamKind::ULong;
    case G_TYPE_CHAR: return kind == ParamKind::Char;
    case G_TYPE_UCHAR: return kind == ParamKind::UChar;
    case G_TYPE_FLOAT: return kind == ParamKind::Float;
    case G_TYPE_DOUBLE: return kind == ParamKind::Double;
    case G_TYPE_ENUM:
    case G_TYPE_FLAGS: return kind == ParamKind::Enum || kind == ParamKind::Int || kind == ParamKind::UInt;
    case G_TYPE_STRING: return kind == ParamKind::String;
    case G_TYPE_POINTER:
    case G_TYPE_BOXED:
    case G_TYPE_PARAM:
    case G_TYPE_OBJECT:
    case G_TYPE_INTERFACE:
    case G_TYPE_VARIANT: return kind == ParamKind::Pointer || kind == ParamKind::String;
    // The toolkit's own fundamental types (GdkEvent, GskRenderNode) are
    // instances, passed by pointer.
    default: return kind == ParamKind::Pointer;
    }
}

// The handler must take the instance and every parameter of the signal,
// each of a fitting kind, and return nothing exactly when the signal
// returns nothing; a gboolean signal needs a gboolean, not a bool, since
// the caller reads the whole int.
inline void check_signal(gpointer instance, const char* signal, const ParamKind* params, std::size_t handler_params,
                         bool returns_void, bool returns_gboolean) {
#ifndef NDEBUG
    guint id = 0;
    GQuark detail = 0;
    if (!G_IS_OBJECT(instance)) fail("Signal an einem Nicht-Objekt", signal);
    if (!g_signal_parse_name(signal, G_OBJECT_TYPE(instance), &id, &detail, TRUE)) fail("unbekanntes Signal", signal);
    GSignalQuery query;
    g_signal_query(id, &query);
    if (handler_params != query.n_params + 1) fail("Handler mit falscher Parameterzahl für das Signal", signal);
    if (params[0] != ParamKind::Pointer) fail("Handler ohne Zeiger auf die Instanz für das Signal", signal);
    for (guint i = 0; i < query.n_params; ++i)
        if (!param_fits(query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE, params[i + 1]))
            fail("Handler mit falschem Parametertyp für das Signal", signal);
    GType result = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    if ((result == G_TYPE_NONE) != returns_void) fail("Handler mit falschem Rückgabetyp für das Signal", signal);
    if (result == G_TYPE_BOOLEAN && !returns_gboolean) fail("Handler muss gboolean liefern für das Signal", signal);
#else
    (void)instance, (void)signal, (void)params, (void)handler_params, (void)returns_void, (void)returns_gboolean;
#endif
}

template <typename Tuple>
struct ParamKinds;
template <typename... A>
struct ParamKinds<std::tuple<A...>> {
    // One more than needed, so that a handler without parameters has an array too.
    static constexpr ParamKind kinds[sizeof...(A) + 1] = {param_kind<A>()..., ParamKind::Other};
};

template <typename F>
void check_handler(gpointer instance, const char* signal) {
    using S = Signature<F>;
    using R = typename S::Result;
    check_signal(instance, signal, ParamKinds<typename S::Args>::kinds, std::tuple_size_v<typename S::Args>,
                 std::is_void_v<R>, std::is_same_v<R, gboolean>);
}

}  // namespace detail

// Connects a lambda to a signal. The lambda's parameter list is the signal's
// C signature without the trailing user-data pointer; it is destroyed with
// the connection.
template <typename F>
gulong connect(gpointer instance, const char* signal, F&& handler, bool after = false) {
    using Fn = std::decay_t<F>;
    detail::check_handler<Fn>(instance, signal);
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
    detail::check_handler<Fn>(instance, signal);
    auto* data = new Fn(std::forward<F>(handler));
    GClosure* closure = g_cclosure_new(detail::thunk_for<Fn>(), data, &detail::destroy_closure_data<Fn>);
    g_object_watch_closure(receiver, closure);
    return g_signal_connect_closure(instance, signal, closure, after);
}

namespace detail {
template <typename W, typename F, typename Strong, typename... A>
auto while_alive_impl(W weak, F body, std::tuple<Strong, A...>*) {
    using R = typename Signature<F>::Result;
    return [weak = std::move(weak), body = std::move(body)](A... args) -> R {
        if (auto strong = upgrade(weak)) return body(strong, args...);
        if constexpr (!std::is_void_v<R>) return R{};
    };
}
}  // namespace detail

// A signal handler that runs its body only while the weakly held target
// lives; the body takes the strong target and then the signal's own
// arguments, and the result is what `connect` expects of the signal. When
// the target is gone, a value-returning handler returns the zero value.
template <typename W, typename F>
auto while_alive(W weak, F body) {
    using Args = typename detail::Signature<F>::Args;
    return detail::while_alive_impl(std::move(weak), std::move(body), static_cast<Args*>(nullptr));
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

// One main-loop source that ends with its owner: destroying or assigning
// over the owner removes the source, and removing one that has already ended
// by itself is harmless, since the owner holds the source and not its id.
class Source {
public:
    Source() = default;
    // Takes over a reference to an attached source.
    static Source adopt(GSource* source) {
        Source s;
        s.source_ = source;
        return s;
    }
    Source(Source&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
    Source& operator=(Source&& other) noexcept {
        if (this != &other) {
            reset();
            source_ = std::exchange(other.source_, nullptr);
        }
        return *this;
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { reset(); }

    // Whether the source is still attached and has not ended.
    bool active() const { return source_ && !g_source_is_destroyed(source_); }
    void reset() {
        if (auto* s = std::exchange(source_, nullptr)) {
            if (!g_source_is_destroyed(s)) g_source_destroy(s);
            g_source_unref(s);
        }
    }
    GSource* get() const { return source_; }

private:
    GSource* source_ = nullptr;
};

namespace detail {
template <typename F>
Source attach(GSource* source, F&& fn) {
    using Fn = std::decay_t<F>;
    g_source_set_callback(source, &source_thunk<Fn>, new Fn(std::forward<F>(fn)), &destroy_source_data<Fn>);
    g_source_attach(source, nullptr);
    return Source::adopt(source);
}
}  // namespace detail

// Owned main-loop sources running a lambda that returns whether to keep
// going.
template <typename F>
[[nodiscard]] Source timeout(guint ms, F&& fn) {
    return detail::attach(g_timeout_source_new(ms), std::forward<F>(fn));
}
template <typename F>
[[nodiscard]] Source timeout_seconds(guint seconds, F&& fn) {
    return detail::attach(g_timeout_source_new_seconds(seconds), std::forward<F>(fn));
}

// Sources nobody cancels: the lambda itself checks, through weak references,
// whether its target still exists.
template <typename F>
guint timeout_add(guint ms, F&& fn) {
    using Fn = std::decay_t<F>;
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &detail::source_thunk<Fn>, new Fn(std::forward<F>(fn)),
                              &detail::destroy_source_data<Fn>);
}
template <typename F>
guint idle_add(F&& fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
    using Fn = std::decay_t<F>;
    return g_idle_add_full(priority, &detail::source_thunk<Fn>, new Fn(std::forward<F>(fn)),
                           &detail::destroy_source_data<Fn>);
}

// A callback of the widget's frame clock before each frame it draws, while
// it returns true; it is freed when it returns false or with the widget.
using TickCallback = std::function<bool(GtkWidget* widget, GdkFrameClock* clock)>;
guint add_tick_callback(GtkWidget* widget, TickCallback callback);

namespace detail {
template <typename F>
struct AsyncOnce {
    static void call(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<F> fn(static_cast<F*>(data));
        (*fn)(source, result);
    }
};
}  // namespace detail

// The callback and data of one asynchronous call (a GAsyncReadyCallback) for
// a lambda taking the source object and the result; the lambda is called
// once and freed then. Whatever the completion works on it holds itself,
// weakly when the work may outlive its target.
struct AsyncReady {
    void (*callback)(GObject* source, GAsyncResult* result, gpointer data);
    gpointer data;
};
template <typename F>
AsyncReady async_once(F&& fn) {
    using Fn = std::decay_t<F>;
    return {&detail::AsyncOnce<Fn>::call, new Fn(std::forward<F>(fn))};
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
