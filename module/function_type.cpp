/*
 * Builds the callable objects that stand in for Python functions. One heap type is created first
 * and kept in a global, and new_function then fills each object with a vectorcall entry and the
 * values that Python code can inspect. A call goes straight to the stored entry and never reads
 * the attribute slots. Most attributes share a few generic getters and setters, which find their
 * field through an offset passed as the closure.
 */
#include "module/function_type.hpp"

#include <cstddef>

namespace module {

namespace {

// Each PyObject* field from name to dict is an owned reference that may be null, so a new field of
// this kind must be added to traverse, clear and new_function together. weaklist is different: the
// weak reference machinery manages it, so it is neither visited nor cleared with the rest.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* code;
    PyObject* defaults;
    PyObject* kwdefaults;
    PyObject* annotations;
    PyObject* dict;
    PyObject* weaklist;
};

Function* as_function(PyObject* self) { return reinterpret_cast<Function*>(self); }

// Null until create_function_type succeeds. The reference is kept for the life of the process, and
// new_function relies on it being set.
PyTypeObject* function_type = nullptr;

PKGRELAY_TEXT module_name{"pkgrelay"};

// --- Object life --------------------------------------------------------------

int traverse(PyObject* self, visitproc visit, void* arg) {
    Function* f = as_function(self);
    // Instances of a heap type own a reference to their type, so the collector has to see it to
    // account for cycles through the type.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    return 0;
}

// Breaks reference cycles for the collector and also serves dealloc. Py_CLEAR nulls a field before
// releasing its old value, so code run by that release cannot reach a dying object through it, and
// a second pass does nothing.
int clear(PyObject* self) {
    Function* f = as_function(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    return 0;
}

void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first: the releases below can start a collection, which must not traverse a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    // Weak references are cleared while the fields are still intact, because their callbacks can
    // run Python code.
    if (as_function(self)->weaklist != nullptr) PyObject_ClearWeakRefs(self);
    clear(self);
    type->tp_free(self);
    // The type reference held by the instance is dropped last, since tp_free is still read from
    // the type one line earlier.
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Fetched through an instance, a function becomes a bound method.
PyObject* descr_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

// Pickled by reference: the module "pkgrelay" and the qualified name.
PyObject* reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

// --- Attributes -------------------------------------------------------------

// The closure of each attribute below points at the offset of its slot in
// Function.
constexpr std::size_t name_slot = offsetof(Function, name);
constexpr std::size_t qualname_slot = offsetof(Function, qualname);
constexpr std::size_t module_slot = offsetof(Function, module);
constexpr std::size_t doc_slot = offsetof(Function, doc);
constexpr std::size_t globals_slot = offsetof(Function, globals);
constexpr std::size_t code_slot = offsetof(Function, code);
constexpr std::size_t defaults_slot = offsetof(Function, defaults);
constexpr std::size_t kwdefaults_slot = offsetof(Function, kwdefaults);
constexpr std::size_t annotations_slot = offsetof(Function, annotations);

// The result is the address of the offset constant, not the offset itself, which lets setters tell
// attributes apart by comparing closures. The const_cast only satisfies the void* closure type;
// slot reads the value back as const.
constexpr void* at(const std::size_t& offset) { return const_cast<std::size_t*>(&offset); }

// Returns a reference to the field itself, so callers can replace the stored pointer as well as
// read it. The closure must come from at(): any other pointer would be read as an offset.
PyObject*& slot(PyObject* self, void* closure) {
    std::size_t offset = *static_cast<const std::size_t*>(closure);
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset);
}

// A null field reads as None, so fields such as defaults can stay null internally.
PyObject* get_slot(PyObject* self, void* closure) {
    PyObject* value = slot(self, closure);
    return Py_NewRef(value != nullptr ? value : Py_None);
}

// __name__ and __qualname__ take only a str.
int set_text(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                     closure == at(name_slot) ? "__name__" : "__qualname__");
        return -1;
    }
    PyObject*& target = slot(self, closure);
    // Py_XSETREF stores the new value before releasing the old one, so a destructor that looks at
    // this attribute finds a valid object.
    Py_XSETREF(target, Py_NewRef(value));
    return 0;
}

// __module__ and __doc__ take any value; deleting one stores None.
int set_any(PyObject* self, PyObject* value, void* closure) {
    PyObject*& target = slot(self, closure);
    Py_XSETREF(target, Py_NewRef(value != nullptr ? value : Py_None));
    return 0;
}

// __defaults__ (a tuple) and __kwdefaults__ (a dict) are stored and shown,
// but calls keep the defaults fixed at load: a RuntimeWarning says so.
int set_defaults(PyObject* self, PyObject* value, void* closure) {
    bool is_defaults = closure == at(defaults_slot);
    if (value == nullptr) value = Py_None;
    if (value != Py_None && !(is_defaults ? PyTuple_Check(value) : PyDict_Check(value))) {
        PyErr_SetString(PyExc_TypeError, is_defaults ? "__defaults__ must be set to a tuple object"
                                                     : "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    const char* warning =
        is_defaults ? "changes to __defaults__ of a pkgrelay function do not affect the values used in calls"
                    : "changes to __kwdefaults__ of a pkgrelay function do not affect the values used in calls";
    // The warning comes before the store: when a filter turns it into an exception, the setter
    // fails and the old value stays.
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warning, 1) < 0) return -1;
    PyObject*& target = slot(self, closure);
    // None is stored as null, the same state new_function gives a function without defaults.
    Py_XSETREF(target, value == Py_None ? nullptr : Py_NewRef(value));
    return 0;
}

int set_annotations(PyObject* self, PyObject* value, void* closure) {
    // Deleting the attribute and assigning None both leave the field null, so the next read makes
    // a fresh empty dict.
    if (value == nullptr || value == Py_None) {
        value = nullptr;
    } else if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    PyObject*& target = slot(self, closure);
    Py_XSETREF(target, Py_XNewRef(value));
    return 0;
}

PyObject* get_annotations(PyObject* self, void* closure) {
    PyObject*& annotations = slot(self, closure);
    // The new dict is stored, not just returned, so that a change such as f.__annotations__["x"] =
    // int is still there on the next read.
    if (annotations == nullptr) {
        annotations = PyDict_New();
        if (annotations == nullptr) return nullptr;
    }
    return Py_NewRef(annotations);
}

PyObject* get_closure(PyObject*, void*) { return Py_NewRef(Py_None); }

// Entries without a setter are read-only. The closure must name a field whose type suits the
// setter: set_defaults, for instance, treats anything other than defaults_slot as __kwdefaults__.
PyGetSetDef getset[] = {
    {"__name__", get_slot, set_text, nullptr, at(name_slot)},
    {"__qualname__", get_slot, set_text, nullptr, at(qualname_slot)},
    {"__module__", get_slot, set_any, nullptr, at(module_slot)},
    {"__doc__", get_slot, set_any, nullptr, at(doc_slot)},
    {"__globals__", get_slot, nullptr, nullptr, at(globals_slot)},
    {"__closure__", get_closure, nullptr, nullptr, nullptr},
    {"__code__", get_slot, nullptr, nullptr, at(code_slot)},
    {"__defaults__", get_slot, set_defaults, nullptr, at(defaults_slot)},
    {"__kwdefaults__", get_slot, set_defaults, nullptr, at(kwdefaults_slot)},
    {"__annotations__", get_annotations, set_annotations, nullptr, at(annotations_slot)},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These special member names are how a type made from a spec tells CPython where the attribute
// dictionary, the weak reference list and the vectorcall pointer lie in the object.
PyMemberDef members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Function, dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(Function, weaklist), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Function, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// METHOD_DESCRIPTOR lets the interpreter skip the bound method and pass the instance as the first
// positional argument, which must match what descr_get would give. DISALLOW_INSTANTIATION leaves
// new_function as the way to get an instance, so Python code cannot create one with unset fields.
PyType_Spec spec = {
    "pkgrelay.function",
    sizeof(Function),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

// Calling it again after success does nothing. After a failure the pointer is still null, so a
// later call tries again.
bool create_function_type() noexcept {
    if (function_type != nullptr) return true;
    function_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return function_type != nullptr;
}

host::Ref new_function(const FunctionParts& parts, host::Where where) {
    // The memory after the object header is uninitialised, so every field is written below, the
    // null ones included.
    Function* f = PyObject_GC_New(Function, function_type);
    if (f == nullptr) host::fail(where);
    f->vectorcall = parts.entry;
    f->name = Py_NewRef(parts.name);
    f->qualname = Py_NewRef(parts.name);
    f->module = Py_NewRef(module_name);
    f->doc = Py_NewRef(parts.doc);
    f->globals = Py_NewRef(host::module_namespace());
    f->code = Py_NewRef(parts.code);
    f->defaults = Py_XNewRef(parts.defaults);
    f->kwdefaults = nullptr;
    f->annotations = Py_NewRef(parts.annotations);
    f->dict = nullptr;
    f->weaklist = nullptr;
    // Tracking comes last, because from here on a collection may call traverse, which reads the
    // fields.
    PyObject_GC_Track(f);
    return host::Ref::steal(reinterpret_cast<PyObject*>(f));
}

}  // namespace module
