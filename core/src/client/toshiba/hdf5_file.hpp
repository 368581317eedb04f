// A small RAII layer over HDF5's C API: just what the SQBM+ upload needs. The
// file lives in memory (HDF5's core driver without a backing store), so no
// name in a shared folder is ever created, opened or removed; its bytes are
// taken as a file image.
//
// Invariants:
// 1. Every HDF5 call runs with HdfMutex() held by the caller: the library is
//    not assumed to be safe for concurrent calls.
// 2. Each handle closes its identifier once, on destruction.
// 3. HDF5's own error printing is off; a failing call throws
//    std::runtime_error with the text of the step that failed.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace libzel::detail::h5 {

std::mutex &HdfMutex();

class Handle {
  public:
    using Close = herr_t (*)(hid_t);
    Handle(hid_t id, Close close, std::string_view failure);
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();
    hid_t get() const noexcept { return id_; }

  private:
    hid_t id_;
    Close close_;
};

// A dataset's element type, as HDF5's native types name it.
template <typename T>
hid_t NativeType();
template <>
inline hid_t NativeType<float>() {
    return H5T_NATIVE_FLOAT;
}
template <>
inline hid_t NativeType<std::uint32_t>() {
    return H5T_NATIVE_UINT;
}

class MemoryFile {
  public:
    MemoryFile();

    // Creates the group and any missing parent.
    void CreateGroup(const std::string &path);
    // A dataset of `dims` with a scalar UTF-8 attribute "format" when
    // `format` is not empty. With `compress` and at least one element: one
    // chunk of the whole extent with shuffle and deflate level 1. A dataset
    // of no element is created and not written.
    template <typename T>
    void WriteDataset(const std::string &path, const std::vector<T> &data, const std::vector<hsize_t> &dims,
                      bool compress, std::string_view format) {
        WriteRaw(path, NativeType<T>(), data.data(), dims, compress, format);
    }
    // Flushes with global scope and returns the file's bytes.
    std::string Image();

  private:
    void WriteRaw(const std::string &path, hid_t type, const void *data, const std::vector<hsize_t> &dims,
                  bool compress, std::string_view format);

    Handle lcpl_;
    Handle file_;
};

}  // namespace libzel::detail::h5
