// The thin layer over the host interpreter that every function body uses.
//
// Bodies are written as straight-line code over `Ref` values. Each host
// operation that fails leaves the interpreter's exception set and throws
// `Raised`, which carries the line of the body statement that failed (taken
// from the call site through a defaulted `Where` argument). `run` turns that
// back into the host's convention (a null result) and adds the function's
// traceback entry; `Handler` is the body's `except` clause.
//
// Traceback entries name the file `velmor/pkgrelay`; their line is the line
// of the failing statement in the C++ source that holds the function's body.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <source_location>
#include <utility>

namespace host {

using Where = std::source_location;

// Thrown when a host operation failed; the Python exception is set.
struct Raised {
    // Line of the statement that failed, or 0 once the entry of the current
    // function has been added to the exception's traceback.
    int line;
};

// Throws Raised for the statement at `where`; the exception must be set.
// Inline, so that the throw starts in the body's own frame.
[[noreturn]] inline void fail(Where where) {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "pkgrelay: a host call failed without an exception");
    }
    throw Raised{static_cast<int>(where.line())};
}

// A constant text, created once per process by `Text::create_all` and kept
// for the life of the process. Declared at namespace scope next to the code
// that uses it, with PKGRELAY_TEXT, or with PKGRELAY_NAME for a name that
// goes to Python code as a keyword:
//
//     PKGRELAY_TEXT dist{"dist"};
//     PKGRELAY_NAME check{"check"};
//
// A Name is interned, as the interpreter interns the names in Python code,
// so that keyword matching finds it by identity; plain texts are not, since
// interning costs time at load. The texts and the names of every file sit
// together in two sections of the binary, where create_all finds them:
// loading the module runs no constructor for them.
class alignas(16) Text {
public:
    constexpr explicit Text(const char* utf8) noexcept : utf8_(utf8) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    operator PyObject*() const noexcept { return object_; }

    // Makes every declared text and name; false with an exception set on
    // failure. Those already made by an earlier call are kept.
    static bool create_all() noexcept;

private:
    const char* utf8_;
    PyObject* object_ = nullptr;
};

// An interned text: the name of a keyword argument.
class Name : public Text {
public:
    constexpr explicit Name(const char* utf8) noexcept : Text(utf8) {}
};

// Each section is an array: its objects must have no room between them.
static_assert(sizeof(Text) == 16 && sizeof(Name) == sizeof(Text));

#define PKGRELAY_TEXT [[gnu::section("pkgrelay_texts"), gnu::used]] constinit ::host::Text
#define PKGRELAY_NAME [[gnu::section("pkgrelay_names"), gnu::used]] constinit ::host::Name

class Ref;

// An argument of a call, borrowed for the duration of the call.
class Arg {
public:
    Arg(PyObject* object) noexcept : object_(object) {}
    Arg(const Text& text) noexcept : object_(text) {}
    Arg(const Ref& ref) noexcept;
    PyObject* get() const noexcept { return object_; }

private:
    PyObject* object_;
};

// A keyword argument: its name and its value, borrowed.
struct Keyword {
    const Name& name;
    Arg value;
};

using Args = std::initializer_list<Arg>;
using Keywords = std::initializer_list<Keyword>;

// Owns one strong reference to a Python object, or none.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* object) noexcept { return Ref(object); }
    static Ref borrow(PyObject* object) noexcept { return Ref(Py_XNewRef(object)); }
    // Takes the new reference returned by a host call; throws if it failed.
    static Ref check(PyObject* result, Where where = Where::current()) {
        if (result == nullptr) fail(where);
        return Ref(result);
    }

    Ref(const Ref& other) noexcept : object_(Py_XNewRef(other.object_)) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // self.name
    Ref attr(PyObject* name, Where where = Where::current()) const;
    // self(*args, **keywords)
    Ref call(Args args = {}, Keywords keywords = {}, Where where = Where::current()) const;
    // self.name(*args, **keywords)
    Ref method(PyObject* name, Args args = {}, Keywords keywords = {}, Where where = Where::current()) const;

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

inline Arg::Arg(const Ref& ref) noexcept : object_(ref.get()) {}

inline Ref none() noexcept { return Ref::borrow(Py_None); }

// --- Module-level names -----------------------------------------------------

// Makes `module_dict` the namespace that `global` reads and that traceback
// entries use as their globals; `builtins_dict` is searched after it.
void set_namespace(PyObject* module_dict, PyObject* builtins_dict) noexcept;
PyObject* module_namespace() noexcept;

// The module-level name `name`, looked up now: the module namespace, then
// the builtins. NameError "name '...' is not defined" when neither has it.
Ref global(PyObject* name, Where where = Where::current());

// Binds `name` to `value` in the module namespace.
void bind(PyObject* name, Arg value, Where where = Where::current());

// --- Expressions --------------------------------------------------------------

bool truth(Arg value, Where where = Where::current());                    // bool(value)
bool equals(Arg left, Arg right, Where where = Where::current());         // left == right
Ref add(Arg left, Arg right, Where where = Where::current());             // left + right
Ref divide(Arg left, Arg right, Where where = Where::current());          // left / right
Ref str(Arg value, Where where = Where::current());                       // str(value)
// prefix + format(value, ""): a fixed text joined with a value's string form
Ref concat(PyObject* prefix, Arg value, Where where = Where::current());
Ref list(Args items, Where where = Where::current());                     // [items...]
void append(const Ref& list, Arg item, Where where = Where::current());   // list.append(item)
void extend(const Ref& list, Arg items, Where where = Where::current());  // list += items (a list)
void set_item(const Ref& target, Arg key, Arg value, Where where = Where::current());

// raise type(message)
[[noreturn]] void raise(PyObject* type, Arg message, Where where = Where::current());

// --- Imports ------------------------------------------------------------------

// import name
Ref import(PyObject* name, Where where = Where::current());
// from module import name; ImportError "cannot import name ..." when absent
Ref import_from(PyObject* module, PyObject* name, Where where = Where::current());

// --- Logging ------------------------------------------------------------------

enum class Level { debug, info, error };

// logger.<level>(message): one finished message through the module logger.
void log(Level level, Arg message, Where where = Where::current());
// logger.error(message, exc_info=True)
void log_with_traceback(Arg message, Where where = Where::current());

// --- Function bodies ----------------------------------------------------------

// A function's name in tracebacks ("pkgrelay.main", "init pkgrelay").
class Label {
public:
    constexpr explicit Label(const char* name) noexcept : name_(name) {}
    Label(const Label&) = delete;
    Label& operator=(const Label&) = delete;

    // Adds this function's entry, at `line`, to the traceback of the
    // exception being raised, as the host does for a frame it leaves.
    void add_traceback(int line) noexcept;

private:
    PyObject* kept_frame(int line) const noexcept;
    PyObject* new_frame(int line) noexcept;

    const char* name_;
    // The frames of the entries made so far, one per line, kept for the
    // life of the process: an entry's frame is never run and holds no
    // locals, so every traceback through that statement may share it.
    // A function has fewer failing statements than this; any beyond get a
    // frame of their own each time.
    static constexpr int kept_frames = 32;
    struct Kept {
        int line;
        PyObject* frame;
        PyObject* globals;  // the namespace the frame was made for (not owned)
    };
    Kept frames_[kept_frames] = {};
    int frame_count_ = 0;
};

// The running body of one function call.
class Frame {
public:
    explicit Frame(Label& label) noexcept : label_(label) {}
    Label& label() const noexcept { return label_; }

    // return raise type(message): leaves the function with that exception,
    // and its entry, without unwinding a C++ exception. (host::raise is the
    // raise for inside a try block: it throws.)
    Ref raise(PyObject* type, Arg message, Where where = Where::current()) noexcept;

private:
    Label& label_;
};

// Runs `body(frame)`, which returns a Ref (empty after Frame::raise).
// Returns its new reference, or null when it failed, with the entry of the
// failing statement added.
template <class Body>
PyObject* run(Label& label, Body&& body) noexcept;

// The `except` clause of a body: catching `failure` takes its exception out
// of the error indicator and makes it the exception being handled, so that
// new exceptions get it as their context and sys.exc_info() reports it.
// The exception handled before comes back when the handler ends.
class Handler {
public:
    Handler(Frame& frame, const Raised& failure) noexcept;
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    const Ref& exception() const noexcept { return exception_; }
    // isinstance(exception, type) for an exception class or tuple of them
    bool is(Arg type) const noexcept;

    // raise: the same exception again, with one more entry at `where`.
    [[noreturn]] void reraise(Where where = Where::current());
    // Lets the exception go on unchanged: it was not for this handler.
    [[noreturn]] void pass_on();

private:
    Ref exception_;
    Ref previous_;
};

template <class Body>
PyObject* run(Label& label, Body&& body) noexcept {
    try {
        Frame frame(label);
        return body(frame).release();
    } catch (const Raised& failure) {
        if (failure.line != 0) label.add_traceback(failure.line);
        return nullptr;
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in pkgrelay");
        return nullptr;
    }
}

}  // namespace host
