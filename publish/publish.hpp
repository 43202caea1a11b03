// Publishing: installing the uploader and uploading a package with it,
// each as a child process of the running interpreter.
#pragma once

#include "host/host.hpp"

namespace publish {

// install_twine(): pip installs or upgrades twine.
host::Ref install_twine(host::Frame& frame);

// The parameters of upload_to_pypi, bound and tested; objects borrowed.
struct Upload {
    PyObject* package_dir;
    PyObject* destination;     // str
    PyObject* repository_url;  // str or None
    PyObject* token;           // str or None
    PyObject* username;        // str or None
    PyObject* password;        // str or None
    bool dry_run;
    PyObject* skip_existing;   // bool or None
    bool verbose;
};

// upload_to_pypi(...): twine uploads package_dir/dist (or checks it, for a
// dry run) to the chosen index.
host::Ref upload_to_pypi(host::Frame& frame, const Upload& upload);

}  // namespace publish

namespace publish {

// Takes from the builtins what the upload uses, once per execute step;
// false with an exception set.
bool prepare(PyObject* builtins_dict) noexcept;

}  // namespace publish
