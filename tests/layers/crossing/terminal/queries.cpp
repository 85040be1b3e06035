// The conversation with a terminal calls no host, not even to wait for its answers.
#include <poll.h>

#include <string>
