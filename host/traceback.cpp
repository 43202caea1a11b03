#include "host/host.hpp"

#include <frameobject.h>

namespace host {

namespace {

constexpr const char* source_path = "velmor/pkgrelay";

}  // namespace

// The kept frame of the entry at `line` (borrowed), or null. A frame made
// for the namespace of an abandoned load does not count.
PyObject* Label::kept_frame(int line) const noexcept {
    for (int index = 0; index < frame_count_; ++index) {
        const Kept& kept = frames_[index];
        if (kept.line == line && kept.globals == module_namespace()) return kept.frame;
    }
    return nullptr;
}

// A new frame for the entry at `line`: this function's code at that line,
// the module namespace as its globals, no locals; kept when there is room.
PyObject* Label::new_frame(int line) noexcept {
    PyObject* globals = module_namespace();
    if (globals == nullptr) return nullptr;
    PyCodeObject* code = PyCode_NewEmpty(source_path, name_, line);
    if (code == nullptr) return nullptr;
    PyObject* frame = reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), code, globals, nullptr));
    Py_DECREF(code);
    if (frame == nullptr) return nullptr;
    Kept* slot = nullptr;
    for (int index = 0; index < frame_count_ && slot == nullptr; ++index) {
        if (frames_[index].line == line) slot = &frames_[index];
    }
    if (slot == nullptr && frame_count_ < kept_frames) slot = &frames_[frame_count_++];
    if (slot != nullptr) {
        Py_XDECREF(slot->frame);
        *slot = {line, Py_NewRef(frame), globals};
    }
    return frame;
}

void Label::add_traceback(int line) noexcept {
    if (PyObject* frame = kept_frame(line)) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
        return;
    }
    // Making the frame must leave the exception as it is; an entry whose
    // frame cannot be made is left out.
    PyObject* exception = PyErr_GetRaisedException();
    if (exception == nullptr) return;
    PyObject* frame = new_frame(line);
    if (frame == nullptr) PyErr_Clear();
    PyErr_SetRaisedException(exception);
    if (frame != nullptr) {
        PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame));
        Py_DECREF(frame);
    }
}

Ref Frame::raise(PyObject* type, Arg message, Where where) noexcept {
    PyErr_SetObject(type, message.get());
    label_.add_traceback(static_cast<int>(where.line()));
    return {};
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
