/* The guest's helper: the console's colour map from the shell, as a console theme sets it,
     guest-tool get             prints the 16 colours as rrggbb words
     guest-tool set RRGGBB...   sets them (16 words)
   on the console open as standard input; the colours that the screen shows now,
   in the console's order, as the hardware holds them:
     guest-tool shown           prints 16 rrggbb words: on a framebuffer the high
                                bytes of its colour map (or "xxxxxx" for an entry
                                whose 16 bits are not its byte doubled), else the
                                6-bit levels of the VGA's colour table
   and runs a command as an ordinary user, with one supplementary group or none:
     guest-tool as UID[:GROUP] COMMAND...  */
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Console colour n is in entry order[n] of the framebuffer's map and of the VGA's table. */
static const int order[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

static int shown(void) {
    unsigned short red[16], green[16], blue[16];
    unsigned char levels[48];
    const int fb = open("/dev/fb0", O_RDONLY);
    if (fb >= 0) {
        struct fb_cmap map = {0, 16, red, green, blue, NULL};
        if (ioctl(fb, FBIOGETCMAP, &map) != 0) {
            perror("FBIOGETCMAP");
            return 1;
        }
        for (int slot = 0; slot < 16; ++slot) {
            const int entry = order[slot];
            const unsigned short parts[3] = {red[entry], green[entry], blue[entry]};
            int doubled = 1;
            for (int part = 0; part < 3; ++part) {
                doubled &= (parts[part] >> 8) == (parts[part] & 0xFF);
            }
            if (doubled) {
                printf("%02x%02x%02x", parts[0] >> 8, parts[1] >> 8, parts[2] >> 8);
            } else {
                printf("xxxxxx");
            }
            putchar(slot == 15 ? '\n' : ' ');
        }
        return 0;
    }
    if (ioperm(0x3C7, 3, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    outb(0, 0x3C7);
    for (int at = 0; at < 48; ++at) {
        levels[at] = inb(0x3C9) & 0x3F;
    }
    ioperm(0x3C7, 3, 0);
    for (int slot = 0; slot < 16; ++slot) {
        const unsigned char* entry = levels + order[slot] * 3;
        printf("%02x%02x%02x%c", entry[0], entry[1], entry[2], slot == 15 ? '\n' : ' ');
    }
    return 0;
}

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
    if (argc == 2 && strcmp(argv[1], "shown") == 0) {
        return shown();
    }
    if (argc >= 4 && strcmp(argv[1], "as") == 0) {
        char* rest = NULL;
        const unsigned id = (unsigned)strtoul(argv[2], &rest, 10);
        const gid_t group = (gid_t)(*rest == ':' ? strtoul(rest + 1, NULL, 10) : 0);
        if (setgroups(*rest == ':' ? 1 : 0, &group) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            perror("as");
            return 1;
        }
        execvp(argv[3], argv + 3);
        perror(argv[3]);
        return 127;
    }
    fprintf(stderr, "usage: guest-tool get | guest-tool set RRGGBB x16 | guest-tool shown | "
                    "guest-tool as UID[:GROUP] COMMAND...\n");
    return 2;
}
