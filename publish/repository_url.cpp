#include "publish/repository_url.hpp"

namespace publish {

namespace {

PKGRELAY_TEXT masked_password{":***@"};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes to bytes and the bytes as UTF-8, replacing what is not
// UTF-8, as urllib.parse.unquote does. An empty result counts as absent.
host::Ref percent_decoded(const host::Ref& text, host::Where where) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) host::fail(where);
    if (size == 0) return {};
    // Decoding only shortens: the bytes fit in a buffer of the text's size.
    host::Ref buffer = host::Ref::check(PyBytes_FromStringAndSize(nullptr, size), where);
    char* bytes = PyBytes_AS_STRING(buffer.get());
    Py_ssize_t length = 0;
    for (Py_ssize_t i = 0; i < size; ++i) {
        int high = i + 2 < size ? hex_digit(utf8[i + 1]) : -1;
        int low = i + 2 < size ? hex_digit(utf8[i + 2]) : -1;
        if (utf8[i] == '%' && high >= 0 && low >= 0) {
            bytes[length++] = static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes[length++] = utf8[i];
        }
    }
    return host::Ref::check(PyUnicode_DecodeUTF8(bytes, length, "replace"), where);
}

host::Ref slice(PyObject* text, Py_ssize_t start, Py_ssize_t end, host::Where where) {
    return host::Ref::check(PyUnicode_Substring(text, start, end), where);
}

}  // namespace

RepositoryUrl split_repository_url(PyObject* url, host::Where where) {
    using host::Ref;
    Py_ssize_t length = PyUnicode_GET_LENGTH(url);
    RepositoryUrl result{Ref::borrow(url), Ref::borrow(url), {}, {}};

    // The authority runs from after "://" to the first "/", "?" or "#".
    Ref separator = Ref::check(PyUnicode_FromString("://"), where);
    Py_ssize_t scheme = PyUnicode_Find(url, separator.get(), 0, length, 1);
    if (scheme == -2) host::fail(where);
    if (scheme < 0) return result;
    Py_ssize_t authority = scheme + 3;
    Py_ssize_t authority_end = authority;
    while (authority_end < length) {
        Py_UCS4 c = PyUnicode_READ_CHAR(url, authority_end);
        if (c == '/' || c == '?' || c == '#') break;
        ++authority_end;
    }
    Py_ssize_t at = PyUnicode_FindChar(url, '@', authority, authority_end, -1);
    if (at == -2) host::fail(where);
    if (at < 0) return result;

    Ref start = slice(url, 0, authority, where);
    Ref host_and_rest = slice(url, at + 1, length, where);
    result.for_uploader = host::add(start, host_and_rest, where);

    Py_ssize_t colon = PyUnicode_FindChar(url, ':', authority, at, 1);
    if (colon == -2) host::fail(where);
    Py_ssize_t user_end = colon >= 0 ? colon : at;
    Ref user = slice(url, authority, user_end, where);
    result.username = percent_decoded(user, where);
    if (colon >= 0) {
        result.password = percent_decoded(slice(url, colon + 1, at, where), where);
        Ref shown = host::add(host::add(start, user, where), masked_password, where);
        result.for_log = host::add(shown, host_and_rest, where);
    }
    return result;
}

}  // namespace publish
