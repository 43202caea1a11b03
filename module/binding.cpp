/*
 * Sorts the raw arguments of a vectorcall into one slot per parameter and checks them, raising
 * TypeErrors as the interpreter does. bind places positional values, matches keywords and fills in
 * defaults; has_type and truth_value examine single values, and takes_no_arguments serves
 * functions without parameters. Failure is a false result with a Python exception set, not a C++
 * throw. bind and truth_value also add the function's traceback entry, while has_type and
 * takes_no_arguments add none.
 */
#include "module/binding.hpp"

#include <cstdarg>
#include <cstdio>

namespace module {

namespace {

PKGRELAY_TEXT add_note_name{"add_note"};
PKGRELAY_TEXT subclass_note{
    "pkgrelay refuses subclasses of built-in types for annotated parameters; "
    "pass an instance of the built-in type itself"};

// Sets a TypeError whose message the C library formats: for the refusals
// whose fields are plain texts and numbers, a quicker way than PyErr_Format.
[[gnu::format(printf, 1, 2)]] void type_error(const char* format, ...) {
    char message[512];
    va_list fields;
    va_start(fields, format);
    int length = std::vsnprintf(message, sizeof message, format, fields);
    va_end(fields);
    // A negative length means that formatting failed, so the bare format string becomes the
    // message.
    if (length < 0) {
        PyErr_SetString(PyExc_TypeError, format);
        return;
    }
    // vsnprintf returns the length the full text would have had: for 600 bytes the buffer holds
    // 511 and the terminator, so the length is cut to 511.
    if (length >= static_cast<int>(sizeof message)) length = sizeof message - 1;
    // Cutting by bytes, here or through a %.200s field, can split a UTF-8 character; "replace"
    // puts a substitute there instead of failing.
    PyObject* text = PyUnicode_DecodeUTF8(message, length, "replace");
    if (text == nullptr) return;
    PyErr_SetObject(PyExc_TypeError, text);
    Py_DECREF(text);
}

// Always returns false, so that callers can return its result directly. With count 3 and four
// values given, the message reads "takes at most 3 positional arguments (4 given)".
bool refuse_count(const Signature& signature, bool too_few, Py_ssize_t given, host::Where where) {
    Py_ssize_t shown = too_few ? signature.required : signature.count;
    type_error("%.200s() takes %.8s %zd positional argument%.1s (%zd given)", signature.name,
               too_few ? "at least" : "at most", shown, shown == 1 ? "" : "s", given);
    signature.label.add_traceback(static_cast<int>(where.line()));
    return false;
}

// The parameter that `keyword` names, -1 for none, -2 when the comparison
// raised. A str is compared as text; a str subclass with its own equality.
Py_ssize_t find_parameter(const Signature& signature, PyObject* keyword, Py_ssize_t positional) {
    auto matches = [&](Py_ssize_t index) -> int {
        PyObject* name = *signature.parameters[index].name;
        // Identity is tried first, as it settles the match without comparing any text.
        if (keyword == name) return 1;
        if (PyUnicode_CheckExact(keyword)) return PyUnicode_Compare(keyword, name) == 0;
        return PyObject_RichCompareBool(keyword, name, Py_EQ);
    };
    // Parameters not yet given by position first, then those that were.
    for (Py_ssize_t step = 0; step < signature.count; ++step) {
        // The search starts after the positional values and wraps round: with one positional and
        // three parameters the order is 1, 2, 0. Parameters already given are still searched, so
        // that bind can tell a duplicate from an unknown keyword.
        Py_ssize_t index = (positional + step) % signature.count;
        int found = matches(index);
        if (found < 0) return -2;
        if (found) return index;
    }
    return -1;
}

}  // namespace

// `bound` must have room for signature.count entries. Its entries are borrowed, from the caller's
// arguments or the signature's defaults, and are complete only when the result is true.
bool bind(const Signature& signature, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
          PyObject** bound, host::Where where) noexcept {
    Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (given > signature.count) return refuse_count(signature, false, given, where);
    // With keywords present a shortage cannot be judged yet, as they may supply the required
    // parameters; the last loop decides then.
    if (keywords == 0 && given < signature.required) return refuse_count(signature, true, given, where);

    for (Py_ssize_t index = 0; index < signature.count; ++index) {
        // Null marks a parameter that has no value yet; the later loops rely on it.
        bound[index] = index < given ? args[index] : nullptr;
    }
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) {
            type_error("%.200s() keywords must be strings", signature.name);
        } else {
            Py_ssize_t index = find_parameter(signature, keyword, given);
            if (index == -1) {
                // For -2 no branch here matches, so the exception raised by the comparison stands
                // and only the traceback entry is added.
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name, keyword);
            } else if (index >= 0 && (index < given || bound[index] != nullptr)) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", signature.name,
                             keyword);
            } else if (index >= 0) {
                // Keyword values follow the positional ones in `args`: with one positional, the
                // second keyword (k = 1) has its value in args[2].
                bound[index] = args[given + k];
                continue;
            }
        }
        signature.label.add_traceback(static_cast<int>(where.line()));
        return false;
    }
    for (Py_ssize_t index = given; index < signature.count; ++index) {
        if (bound[index] != nullptr) continue;
        // The number reported as given is the index of the first missing parameter: if two are
        // required and only the first came, by keyword, the message says "(1 given)".
        if (index < signature.required) return refuse_count(signature, true, index, where);
        bound[index] = signature.parameters[index].default_value;
    }
    return true;
}

bool truth_value(const Signature& signature, PyObject* value, bool& result, host::Where where) noexcept {
    int truth = PyObject_IsTrue(value);
    // `result` is left untouched when the object's truth test raises.
    if (truth < 0) {
        signature.label.add_traceback(static_cast<int>(where.line()));
        return false;
    }
    result = truth != 0;
    return true;
}

bool has_type(PyObject* value, const char* parameter, PyTypeObject* expected, bool none_allowed) noexcept {
    // The type must match exactly: True is refused where int is expected, although bool is a
    // subclass of int, and that case also gets the note below.
    if (Py_IS_TYPE(value, expected) || (none_allowed && value == Py_None)) return true;
    type_error("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", parameter, expected->tp_name,
               Py_TYPE(value)->tp_name);
    if (PyType_IsSubtype(Py_TYPE(value), expected)) {
        // The note goes on through the exception's own add_note; whatever
        // that call does, the TypeError stands.
        PyObject* error = PyErr_GetRaisedException();
        // add_note may run Python code, which must not start with an exception set, so the error
        // is taken out before the call and put back after it.
        PyObject* noted = PyObject_CallMethodOneArg(error, add_note_name, subclass_note);
        if (noted == nullptr) PyErr_Clear();
        Py_XDECREF(noted);
        PyErr_SetRaisedException(error);
    }
    return false;
}

bool takes_no_arguments(const char* name, std::size_t nargsf, PyObject* kwnames) noexcept {
    // Keywords are checked first, so a call with both kinds is refused for its keywords. An empty
    // kwnames tuple counts as none.
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
        type_error("%.200s() %s", name, "takes no keyword arguments");
        return false;
    }
    Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    if (given != 0) {
        type_error("%.200s() %s (%zd given)", name, "takes no arguments", given);
        return false;
    }
    return true;
}

}  // namespace module
