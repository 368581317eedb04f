/*
 * Builds an HDF5 file in memory and hands out its bytes. The MemoryFile constructor opens the
 * file, CreateGroup and WriteRaw add objects to it, and Image flushes and copies it. Identifiers
 * go into a Handle as they are made, so a throw in a later step still closes the earlier ones. The
 * caller must hold HdfMutex until the MemoryFile is destroyed, because the destructors call HDF5
 * too.
 */
#include "hdf5_file.hpp"

#include <stdexcept>

#include "libzel/format.hpp"
#include "libzel/process/fork_held_mutex.hpp"

namespace libzel::detail::h5 {
namespace {

// HDF5 reports failure as a negative status; zero and above pass.
void Check(herr_t status, std::string_view failure) {
    if (status < 0) throw std::runtime_error(std::string(failure));
}

// HDF5 prints a trace of every failing call to stderr unless told not to.
hid_t QuietFileAccess() {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0) throw std::runtime_error("Failed to create file access property list");
    // Grow by 1 MiB; nothing is written to disk.
    if (H5Pset_fapl_core(fapl, 1 << 20, 0) < 0) {
        // No Handle owns the list yet, so it must be closed by hand before the throw.
        H5Pclose(fapl);
        throw std::runtime_error("Failed to set the in-memory file driver");
    }
    return fapl;
}

// Lets a path such as "/constraints/coeff" be created before "/constraints" exists. Failure is
// returned as -1, which makes the Handle that receives it throw.
hid_t IntermediateGroups() {
    const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
    if (lcpl >= 0 && H5Pset_create_intermediate_group(lcpl, 1) < 0) {
        H5Pclose(lcpl);
        return -1;
    }
    return lcpl;
}

hid_t CreateFile() {
    const Handle fapl(QuietFileAccess(), &H5Pclose, "Failed to create file access property list");
    // The name only labels the image: without a backing store the core
    // driver never touches a file of that name.
    return H5Fcreate("sqbm-problem.h5", H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get());
}

void WriteFormat(hid_t object, std::string_view format) {
    const Handle type(H5Tcopy(H5T_C_S1), &H5Tclose, "Failed to create string type");
    Check(H5Tset_size(type.get(), H5T_VARIABLE), "Failed to create string type");
    Check(H5Tset_cset(type.get(), H5T_CSET_UTF8), "Failed to create string type");
    const Handle space(H5Screate(H5S_SCALAR), &H5Sclose, "Unable to create scalar dataspace");
    const Handle attribute(H5Acreate2(object, "format", type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                           &H5Aclose, "Unable to create the attribute \"format\"");
    const std::string text(format);
    // A variable-length string type makes HDF5 read a char pointer from the buffer, so H5Awrite
    // gets the address of value and not the characters. The copy in text supplies the closing NUL
    // that a string_view need not have.
    const char *value = text.c_str();
    Check(H5Awrite(attribute.get(), type.get(), &value), "Error during HDF5 Write: the attribute \"format\"");
}

}  // namespace

// A fork() waits for the write in progress, which may compress for seconds:
// without the host lock, before it forks. A child would otherwise inherit
// the lock of a thread it does not have.
std::mutex &HdfMutex() { return LongHeldMutex<struct HdfCalls>::Get(); }

// A constructor that throws runs no destructor, so close_ is never called with a negative
// identifier.
Handle::Handle(hid_t id, Close close, std::string_view failure) : id_(id), close_(close) {
    if (id_ < 0) throw std::runtime_error(std::string(failure));
}

Handle::~Handle() { close_(id_); }

// Members are destroyed in reverse order, so the file closes before the link list. If CreateFile
// fails, the list is still closed.
MemoryFile::MemoryFile()
    : lcpl_(IntermediateGroups(), &H5Pclose, "Failed to create link creation property list"),
      file_(CreateFile(), &H5Fclose, "Failed to create file sqbm-problem.h5") {}

// Objects carry no creation times, so the same problem gives the same bytes.
void MemoryFile::CreateGroup(const std::string &path) {
    const Handle gcpl(H5Pcreate(H5P_GROUP_CREATE), &H5Pclose, "Failed to create group creation property list");
    Check(H5Pset_obj_track_times(gcpl.get(), 0), "Error setting time tracking property");
    const Handle group(H5Gcreate2(file_.get(), path.c_str(), lcpl_.get(), gcpl.get(), H5P_DEFAULT), &H5Gclose,
                       Format("Unable to create the group \"{}\"", path));
}

// data must hold as many elements of type as the product of dims, since H5Dwrite reads that many:
// dims {3, 3} need 9.
void MemoryFile::WriteRaw(const std::string &path, hid_t type, const void *data, const std::vector<hsize_t> &dims,
                          bool compress, std::string_view format) {
    hsize_t elements = 1;
    for (const hsize_t d : dims) elements *= d;
    const Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), &H5Sclose,
                       "Unable to create simple dataspace");
    const Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), &H5Pclose, "Failed to create dataset creation property list");
    Check(H5Pset_obj_track_times(dcpl.get(), 0), "Error setting time tracking property");
    // HDF5 refuses a chunk with a dimension of 0, so an empty dataset gets neither chunks nor
    // filters.
    if (compress && elements > 0) {
        Check(H5Pset_chunk(dcpl.get(), static_cast<int>(dims.size()), dims.data()), "Error setting chunk property");
        // Filters run in the order they are set. Shuffle puts bytes of equal significance side by
        // side, which helps deflate only if it comes first.
        Check(H5Pset_shuffle(dcpl.get()), "Error setting shuffle property");
        Check(H5Pset_deflate(dcpl.get(), 1), "Error setting deflate property");
    }
    const Handle dataset(H5Dcreate2(file_.get(), path.c_str(), type, space.get(), lcpl_.get(), dcpl.get(),
                                    H5P_DEFAULT),
                         &H5Dclose, Format("Unable to create the dataset \"{}\"", path));
    if (elements > 0) {
        Check(H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data),
              Format("Error during HDF5 Write: the dataset \"{}\"", path));
    }
    if (!format.empty()) WriteFormat(dataset.get(), format);
}

std::string MemoryFile::Image() {
    // Data still in HDF5's buffers would be absent from the image without this flush.
    Check(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL), "Failed to flush file");
    // With a null buffer the call only returns the size; the second call copies, and must report
    // the same size.
    const ssize_t size = H5Fget_file_image(file_.get(), nullptr, 0);
    if (size < 0) throw std::runtime_error("Failed to read the file image");
    std::string image(static_cast<std::size_t>(size), '\0');
    if (H5Fget_file_image(file_.get(), image.data(), image.size()) != size)
        throw std::runtime_error("Failed to read the file image");
    return image;
}

}  // namespace libzel::detail::h5
