// The test support library; its parts are listed in this folder's CMake fragments.
namespace quelt::testing {
int support_library_anchor = 0;
}
