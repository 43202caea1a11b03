// The type of the module's four functions: callable through the host's
// vectorcall protocol and carrying the attributes of a Python function
// (name, qualified name, module, docstring, globals, code, defaults,
// annotations, attribute dictionary), so that signature inspection, help,
// bound methods, pickling and weak references work as for Python code.
#pragma once

#include "host/host.hpp"

namespace module {

// Creates the function type once per process; false with an exception set.
bool create_function_type() noexcept;

struct FunctionParts {
    PyObject* name;         // __name__ and __qualname__
    PyObject* doc;          // __doc__
    vectorcallfunc entry;   // binds a call's arguments and runs the body
    PyObject* code;         // __code__
    PyObject* defaults;     // __defaults__: a tuple, or null for None
    PyObject* annotations;  // __annotations__
};

// A new function object of the module, with the module namespace as its
// globals and "pkgrelay" as its module.
host::Ref new_function(const FunctionParts& parts, host::Where where = host::Where::current());

}  // namespace module
