// Argument binding: how a call's positional and keyword arguments become
// the parameter values of a module function, with the host's wording for
// every refusal. Only a call that passes reaches the function body.
#pragma once

#include "host/host.hpp"

namespace module {

struct Parameter {
    const host::Text* name;
    PyObject* default_value;  // null: required
};

struct Signature {
    const char* name;  // the plain function name, as messages show it
    host::Label& label;
    const Parameter* parameters;
    Py_ssize_t count;
    Py_ssize_t required;  // the first `required` parameters have no default
};

// Binds the arguments of a vectorcall to the parameters: bound[i] becomes
// the value of parameter i (borrowed from the call), its default when the
// call omits it. On a refusal the TypeError carries the function's entry.
bool bind(const Signature& signature, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
          PyObject** bound, host::Where where = host::Where::current()) noexcept;

// bool(value) for a parameter that the body takes as a truth value; an
// exception from the test carries the function's entry.
bool truth_value(const Signature& signature, PyObject* value, bool& result,
                 host::Where where = host::Where::current()) noexcept;

// The exact type test of an annotated parameter: `expected` itself (not a
// subclass) or, when allowed, None. The TypeError carries no entry.
bool has_type(PyObject* value, const char* parameter, PyTypeObject* expected, bool none_allowed) noexcept;

// For a function without parameters: refuses any keyword, then any
// positional argument. The TypeError carries no entry.
bool takes_no_arguments(const char* name, std::size_t nargsf, PyObject* kwnames) noexcept;

}  // namespace module
