// The module definition of pkgrelay and its two load steps.
//
// The module keeps its state per process, not per module object: the
// interpreter that first loaded it and the module object whose body has
// run. A process loads it into one interpreter only, and runs its body once.
#include <cstdint>
#include <cstdio>

#include "host/host.hpp"
#include "module/function_type.hpp"
#include "module/load.hpp"
#include "publish/publish.hpp"

namespace module {

namespace {

struct ProcessState {
    std::int64_t interpreter = -1;   // recorded by the first create step
    PyObject* live_module = nullptr;  // the module whose execute step ran, or runs now
};

constinit ProcessState state;

PKGRELAY_TEXT registry_key{"pkgrelay"};

bool copy_spec_attributes(PyObject* spec, PyObject* dict) {
    struct Copied {
        const char* from;
        const char* to;
        bool none_stored;
    };
    static constexpr Copied copied[] = {
        {"loader", "__loader__", true},
        {"origin", "__file__", true},
        {"parent", "__package__", true},
        {"submodule_search_locations", "__path__", false},
    };
    for (const Copied& item : copied) {
        PyObject* value = PyObject_GetAttrString(spec, item.from);
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            continue;
        }
        int stored = value != Py_None || item.none_stored ? PyDict_SetItemString(dict, item.to, value) : 0;
        Py_DECREF(value);
        if (stored < 0) return false;
    }
    return true;
}

PyObject* create(PyObject* spec, PyModuleDef*) {
    std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) return nullptr;
    if (state.interpreter == -1) {
        state.interpreter = interpreter;
    } else if (state.interpreter != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per "
                        "process.");
        return nullptr;
    }
    if (state.live_module != nullptr) return Py_NewRef(state.live_module);

    host::Ref name = host::Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    host::Ref module = host::Ref::steal(PyModule_NewObject(name.get()));
    if (!module || !copy_spec_attributes(spec, PyModule_GetDict(module.get()))) return nullptr;
    return module.release();
}

// Warns when the running interpreter is not the 3.12 that the module was
// built for; the micro version and release level do not matter.
bool check_version() {
    int major = static_cast<int>((Py_Version >> 24) & 0xFF);
    int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (major == PY_MAJOR_VERSION && minor == PY_MINOR_VERSION) return true;
    char message[200];
    std::snprintf(message, sizeof message, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  PY_MAJOR_VERSION, PY_MINOR_VERSION, "pkgrelay", "does not match", major, minor);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

// sys.modules["pkgrelay"] = module, unless that key is taken already.
bool register_module(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_GetItemWithError(modules, registry_key) != nullptr) return true;
    return !PyErr_Occurred() && PyDict_SetItem(modules, registry_key, module) == 0;
}

bool execute(PyObject* module) {
    host::Ref builtins_name = host::Ref::steal(PyUnicode_FromString("builtins"));
    if (!builtins_name) return false;
    host::Ref builtins = host::Ref::steal(PyImport_GetModule(builtins_name.get()));
    if (!builtins) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "the builtins module is not loaded");
        return false;
    }
    PyObject* builtins_dict = PyModule_GetDict(builtins.get());
    host::set_namespace(PyModule_GetDict(module), builtins_dict);
    if (PyObject_SetAttrString(module, "__builtins__", builtins.get()) < 0) return false;
    if (!check_version()) return false;
    if (!host::Text::create_all() || !create_function_type() || !publish::prepare(builtins_dict)) return false;
    if (!register_module(module)) return false;
    host::Ref result = host::Ref::steal(run_module_body());
    return static_cast<bool>(result);
}

int exec(PyObject* module) {
    if (state.live_module != nullptr) {
        if (state.live_module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'pkgrelay' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    state.live_module = Py_NewRef(module);
    if (execute(module)) return 0;
    // A failed load leaves nothing live: the next import starts afresh.
    Py_CLEAR(state.live_module);
    return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "pkgrelay",
    nullptr,  // no module docstring
    0,        // the state lives in ProcessState, not in the module object
    nullptr,  // the functions are made by the execute step
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace module

PyMODINIT_FUNC PyInit_pkgrelay() { return PyModuleDef_Init(&module::definition); }
