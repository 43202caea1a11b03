// A custom repository URL may carry a user name and password in its
// userinfo (https://user:secret@host/legacy/). The uploader gets the URL
// without them, and the credentials through its environment; log lines
// show the password masked.
#pragma once

#include "host/host.hpp"

namespace publish {

struct RepositoryUrl {
    host::Ref for_uploader;  // the URL with its userinfo removed
    host::Ref for_log;       // the URL with its password shown as ***
    host::Ref username;      // percent-decoded; empty Ref when absent or empty
    host::Ref password;      // percent-decoded; empty Ref when absent or empty
};

RepositoryUrl split_repository_url(PyObject* url, host::Where where = host::Where::current());

}  // namespace publish
