// A bulletin header that names the run without including it.
namespace quelt::run {
struct Run;
}
