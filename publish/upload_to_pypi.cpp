#include "publish/publish.hpp"

namespace publish {

namespace {
host::Text not_yet{"upload_to_pypi is not implemented yet"};
}

bool prepare() noexcept { return true; }

host::Ref upload_to_pypi(host::Frame&, const Upload&) {
    host::raise(PyExc_NotImplementedError, not_yet);
}

}  // namespace publish
