#include "host/host.hpp"

#include <frameobject.h>

namespace host {

namespace {

constexpr const char* source_path = "velmor/pkgrelay";

}  // namespace

PyObject* Label::code_for(int line) noexcept {
    for (const auto& [known_line, code] : codes_) {
        if (known_line == line) return Py_NewRef(code);
    }
    PyObject* code = reinterpret_cast<PyObject*>(PyCode_NewEmpty(source_path, name_, line));
    if (code == nullptr) return nullptr;
    try {
        codes_.emplace_back(line, Py_NewRef(code));
    } catch (const std::bad_alloc&) {
        // Not kept; this entry still gets its code object.
        Py_DECREF(code);
    }
    return code;
}

void Label::add_traceback(int line) noexcept {
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr) return;
    // The frame of the entry: this function's code at `line`, the module
    // namespace as its globals, no locals. A frame that cannot be made is
    // left out; the exception itself stands unchanged.
    PyFrameObject* frame = nullptr;
    if (PyObject* globals = module_namespace()) {
        if (PyObject* code = code_for(line)) {
            frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code), globals, nullptr);
            Py_DECREF(code);
        }
    }
    if (frame == nullptr) PyErr_Clear();
    PyErr_SetRaisedException(exception);
    if (frame != nullptr) {
        PyTraceBack_Here(frame);
        Py_DECREF(frame);
    }
}

// The exception being handled lives in the innermost slot of the thread's
// stack of handled exceptions, as for an `except` clause of Python code: the
// slot is saved, set, and restored exactly as it was.
Handler::Handler(Frame& frame, const Raised& failure) noexcept {
    if (failure.line != 0) frame.label().add_traceback(failure.line);
    exception_ = Ref::steal(PyErr_GetRaisedException());
    _PyErr_StackItem* handled = PyThreadState_Get()->exc_info;
    previous_ = Ref::steal(std::exchange(handled->exc_value, Py_XNewRef(exception_.get())));
}

Handler::~Handler() {
    _PyErr_StackItem* handled = PyThreadState_Get()->exc_info;
    Py_XSETREF(handled->exc_value, previous_.release());
}

bool Handler::is(Arg type) const noexcept {
    return PyErr_GivenExceptionMatches(exception_.get(), type.get()) != 0;
}

void Handler::reraise(Where where) {
    PyErr_SetRaisedException(exception_.release());
    fail(where);
}

void Handler::pass_on() {
    PyErr_SetRaisedException(exception_.release());
    throw Raised{0};
}

}  // namespace host
