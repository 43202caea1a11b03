// What the installer and the uploader runs share.
#pragma once

#include "host/host.hpp"

namespace publish {

// The clause `except subprocess.CalledProcessError as e:` of a child run:
// logs `message` followed by the child's exit status at ERROR, then raises
// the same exception again. Any other exception goes on unchanged.
[[noreturn]] void report_failed_child(host::Frame& frame, const host::Raised& failure, PyObject* message,
                                      host::Where where = host::Where::current());

}  // namespace publish
