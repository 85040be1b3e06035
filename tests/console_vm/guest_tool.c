/* The guest's helper: the console's colour map from the shell, as a console theme sets it,
     guest-tool get             prints the 16 colours as rrggbb words
     guest-tool set RRGGBB...   sets them (16 words)
   on the console open as standard input, and runs a command as an ordinary user:
     guest-tool as UID COMMAND...  */
#include <linux/kd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    unsigned char map[48];
    if (argc == 2 && strcmp(argv[1], "get") == 0) {
        if (ioctl(0, GIO_CMAP, map) != 0) {
            perror("GIO_CMAP");
            return 1;
        }
        for (int slot = 0; slot < 16; ++slot) {
            printf("%02x%02x%02x%c", map[slot * 3], map[slot * 3 + 1], map[slot * 3 + 2],
                   slot == 15 ? '\n' : ' ');
        }
        return 0;
    }
    if (argc == 18 && strcmp(argv[1], "set") == 0) {
        for (int slot = 0; slot < 16; ++slot) {
            const unsigned long rgb = strtoul(argv[slot + 2], NULL, 16);
            map[slot * 3] = (unsigned char)(rgb >> 16);
            map[slot * 3 + 1] = (unsigned char)(rgb >> 8);
            map[slot * 3 + 2] = (unsigned char)rgb;
        }
        if (ioctl(0, PIO_CMAP, map) != 0) {
            perror("PIO_CMAP");
            return 1;
        }
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "as") == 0) {
        const unsigned id = (unsigned)strtoul(argv[2], NULL, 10);
        if (setgroups(0, NULL) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            perror("as");
            return 1;
        }
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        return 127;
    }
    fprintf(stderr, "usage: guest-tool get | guest-tool set RRGGBB x16 | guest-tool as UID COMMAND...\n");
    return 2;
}
