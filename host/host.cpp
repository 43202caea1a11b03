/*
 * Implements the host layer's operations on top of the Python C API: making the constant texts,
 * calling objects, looking up module names, evaluating expressions, importing and logging. An
 * operation that fails ends in fail, directly or by way of Ref::check, which throws Raised with
 * the caller's line while the Python exception stays set; create_all returns false instead.
 * create_all must run before a Text or Name is used as an object, and set_namespace before global,
 * bind, the imports or the log functions, which all read the shared namespace pointers.
 */
#include "host/host.hpp"

// The bounds of the sections that hold every PKGRELAY_TEXT and every
// PKGRELAY_NAME, set by the linker.
extern "C" host::Text __start_pkgrelay_texts[];
extern "C" host::Text __stop_pkgrelay_texts[];
extern "C" host::Name __start_pkgrelay_names[];
extern "C" host::Name __stop_pkgrelay_names[];

namespace host {

namespace {

// The module namespace and the builtins that `global` searches after it.
// Strong references, set by the module's execute step and kept for the life
// of the process.
PyObject* namespace_dict = nullptr;
PyObject* builtins_dict = nullptr;

PKGRELAY_TEXT logger_name{"logger"};
PKGRELAY_TEXT debug_name{"debug"};
PKGRELAY_TEXT info_name{"info"};
PKGRELAY_TEXT error_name{"error"};
PKGRELAY_NAME exc_info_name{"exc_info"};

// Room for the arguments of one call, with the slot in front that the
// PY_VECTORCALL_ARGUMENTS_OFFSET convention lets the callee borrow.
constexpr std::size_t most_arguments = 16;

}  // namespace

// --- Text ---------------------------------------------------------------------

bool Text::create_all() noexcept {
    // The section is walked as a plain array up to the stop symbol, one past its last element.
    // This relies on the 16-byte size and alignment of Text; padding between objects would be read
    // as texts.
    for (Text* text = __start_pkgrelay_texts; text != __stop_pkgrelay_texts; ++text) {
        // An object made earlier is skipped, so a call after a failure carries on with those still
        // missing.
        if (text->object_ == nullptr) text->object_ = PyUnicode_FromString(text->utf8_);
        if (text->object_ == nullptr) return false;
    }
    for (Name* name = __start_pkgrelay_names; name != __stop_pkgrelay_names; ++name) {
        if (name->object_ == nullptr) name->object_ = PyUnicode_InternFromString(name->utf8_);
        if (name->object_ == nullptr) return false;
    }
    return true;
}

// --- Ref ------------------------------------------------------------------------

Ref Ref::attr(PyObject* name, Where where) const {
    return check(PyObject_GetAttr(object_, name), where);
}

namespace {

// self(*args, **keywords), or with `name`, self.name(*args, **keywords).
Ref vectorcall(PyObject* self, PyObject* name, Args args, Keywords keywords, Where where) {
    // The limit counts positional and keyword values together, but not self or the lent slot;
    // those two are the extra room in the array. Two positionals and five keywords count as 7.
    if (args.size() + keywords.size() > most_arguments) {
        PyErr_SetString(PyExc_SystemError, "pkgrelay: too many arguments for one call");
        fail(where);
    }
    // stack[0] is the slot that PY_VECTORCALL_ARGUMENTS_OFFSET lends to the
    // callee; for a method call stack[1] holds self.
    PyObject* stack[most_arguments + 2];
    // Starts at 1 so that stack[0] stays free for the callee.
    std::size_t count = 1;
    if (name != nullptr) stack[count++] = self;
    for (const Arg& arg : args) stack[count++] = arg.get();
    // Taken before the keyword values are pushed, because these must not be counted, while self
    // must be for a method call. A method with two arguments fills stack[1] to stack[3], so count
    // is 4 and positional is 3.
    std::size_t positional = count - 1;
    Ref names;
    if (keywords.size() != 0) {
        // Names go into the tuple in the same order as their values go onto the stack; the callee
        // pairs them by position. PyTuple_SET_ITEM steals a reference, hence Py_NewRef. Without
        // keywords `names` stays empty and a null is passed.
        names = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())), where);
        Py_ssize_t index = 0;
        for (const Keyword& keyword : keywords) {
            PyTuple_SET_ITEM(names.get(), index++, Py_NewRef(keyword.name));
            stack[count++] = keyword.value.get();
        }
    }
    std::size_t nargsf = positional | PY_VECTORCALL_ARGUMENTS_OFFSET;
    // Passing stack + 1 makes stack[0] the element just before the arguments, which is what the
    // offset flag promises the callee.
    PyObject* result = name != nullptr ? PyObject_VectorcallMethod(name, stack + 1, nargsf, names.get())
                                       : PyObject_Vectorcall(self, stack + 1, nargsf, names.get());
    return Ref::check(result, where);
}

}  // namespace

Ref Ref::call(Args args, Keywords keywords, Where where) const {
    return vectorcall(object_, nullptr, args, keywords, where);
}

Ref Ref::method(PyObject* name, Args args, Keywords keywords, Where where) const {
    return vectorcall(object_, name, args, keywords, where);
}

// --- Module-level names -------------------------------------------------------

void set_namespace(PyObject* module_dict, PyObject* builtins) noexcept {
    // Py_XSETREF stores the new reference before dropping the old one, so the function can be
    // called again, even with the same dict. Neither argument may be null.
    Py_XSETREF(namespace_dict, Py_NewRef(module_dict));
    Py_XSETREF(builtins_dict, Py_NewRef(builtins));
}

// The result is borrowed, and null until set_namespace has run.
PyObject* module_namespace() noexcept { return namespace_dict; }

Ref global(PyObject* name, Where where) {
    for (PyObject* scope : {namespace_dict, builtins_dict}) {
        // The lookup returns a borrowed reference, or null both for a missing key and for an
        // error, so the error indicator tells the two apart. Ref::borrow takes its own reference,
        // which keeps the value alive if the name is rebound later.
        if (PyObject* found = PyDict_GetItemWithError(scope, name)) return Ref::borrow(found);
        if (PyErr_Occurred()) fail(where);
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    fail(where);
}

void bind(PyObject* name, Arg value, Where where) {
    if (PyDict_SetItem(namespace_dict, name, value.get()) < 0) fail(where);
}

// --- Expressions --------------------------------------------------------------

bool truth(Arg value, Where where) {
    int result = PyObject_IsTrue(value.get());
    if (result < 0) fail(where);
    return result != 0;
}

bool equals(Arg left, Arg right, Where where) {
    // An object counts as equal to itself without a call to its __eq__, so a NaN compared with the
    // same NaN object gives true.
    int result = PyObject_RichCompareBool(left.get(), right.get(), Py_EQ);
    if (result < 0) fail(where);
    return result != 0;
}

Ref add(Arg left, Arg right, Where where) {
    return Ref::check(PyNumber_Add(left.get(), right.get()), where);
}

// True division: 3 and 2 give 1.5, and a zero divisor raises ZeroDivisionError.
Ref divide(Arg left, Arg right, Where where) {
    return Ref::check(PyNumber_TrueDivide(left.get(), right.get()), where);
}

Ref str(Arg value, Where where) { return Ref::check(PyObject_Str(value.get()), where); }

Ref concat(PyObject* prefix, Arg value, Where where) {
    // A null format spec means an empty one, so the value's own __format__ decides the text: "n="
    // and 3 give "n=3".
    Ref formatted = Ref::check(PyObject_Format(value.get(), nullptr), where);
    return Ref::check(PyUnicode_Concat(prefix, formatted.get()), where);
}

Ref list(Args items, Where where) {
    Ref result = Ref::check(PyList_New(static_cast<Py_ssize_t>(items.size())), where);
    Py_ssize_t index = 0;
    // PyList_SET_ITEM steals a reference and fills the null slots that PyList_New leaves; nothing
    // in the loop can fail and expose a half-filled list.
    for (const Arg& item : items) PyList_SET_ITEM(result.get(), index++, Py_NewRef(item.get()));
    return result;
}

void append(const Ref& list, Arg item, Where where) {
    if (PyList_Append(list.get(), item.get()) < 0) fail(where);
}

void extend(const Ref& list, Arg items, Where where) {
    Py_ssize_t end = PyList_GET_SIZE(list.get());
    // Assigns to the empty slice at the end, so nothing is replaced: for a list of two elements
    // this is list[2:2] = items. PyList_GET_SIZE does not check its argument, so `list` must hold
    // a list.
    if (PyList_SetSlice(list.get(), end, end, items.get()) < 0) fail(where);
}

void set_item(const Ref& target, Arg key, Arg value, Where where) {
    if (PyObject_SetItem(target.get(), key.get(), value.get()) < 0) fail(where);
}

void raise(PyObject* type, Arg message, Where where) {
    PyErr_SetObject(type, message.get());
    fail(where);
}

// --- Imports ------------------------------------------------------------------

Ref import(PyObject* name, Where where) {
    // Level 0 makes the import absolute. Without a fromlist, a dotted name such as "a.b" returns
    // the top package `a`.
    return Ref::check(PyImport_ImportModuleLevelObject(name, namespace_dict, nullptr, nullptr, 0), where);
}

Ref import_from(PyObject* module, PyObject* name, Where where) {
    // The fromlist makes the import return the module itself, not its top package, so "a.b" gives
    // `a.b`, on which the name is then looked up.
    Ref fromlist = Ref::check(PyTuple_Pack(1, name), where);
    Ref imported = Ref::check(
        PyImport_ImportModuleLevelObject(module, namespace_dict, nullptr, fromlist.get(), 0), where);
    PyObject* value = PyObject_GetAttr(imported.get(), name);
    // Only a missing attribute becomes an ImportError; another exception from the lookup goes on
    // as it is. `value` stays null either way, so the check below throws.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return Ref::check(value, where);
}

// --- Logging ------------------------------------------------------------------

namespace {

void emit(PyObject* level_name, Arg message, Keywords keywords, Where where) {
    // The logger is looked up on each call, so a rebinding of the name takes effect at once. A
    // standard logging.Logger leaves a message without arguments unformatted, so percent signs in
    // it are harmless.
    global(logger_name, where).method(level_name, {message}, keywords, where);
}

}  // namespace

void log(Level level, Arg message, Where where) {
    PyObject* level_name = level == Level::debug ? debug_name : level == Level::info ? info_name : error_name;
    emit(level_name, message, {}, where);
}

void log_with_traceback(Arg message, Where where) {
    // exc_info=True makes a standard logger read sys.exc_info(), so the traceback appears only
    // while an exception is being handled, as during the life of a Handler.
    emit(error_name, message, {{exc_info_name, Py_True}}, where);
}

}  // namespace host
