#include "publish/child.hpp"

namespace publish {

namespace {

PKGRELAY_TEXT subprocess{"subprocess"};
PKGRELAY_TEXT CalledProcessError{"CalledProcessError"};
PKGRELAY_TEXT returncode{"returncode"};

}  // namespace

void report_failed_child(host::Frame& frame, const host::Raised& failure, PyObject* message, host::Where where) {
    using namespace host;
    Handler e(frame, failure);
    if (!e.is(global(subprocess, where).attr(CalledProcessError, where))) e.pass_on();
    log(Level::error, concat(message, e.exception().attr(returncode, where), where), where);
    e.reraise(where);
}

}  // namespace publish
