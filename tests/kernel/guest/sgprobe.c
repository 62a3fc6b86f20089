// One SCSI command through SG_IO, as the kernel lane's cases need to see what the
// kernel itself does with a command (its permission filter, its time-out):
//
//   sgprobe DEVICE CDB-HEX none|in:LEN|out:LEN TIMEOUT-MS
//
// It opens DEVICE for reading and writing without waiting for a disc, sends the
// command and prints one line: "errno NAME" when the kernel refused the call, or
// "status SS host HH driver DD sense KK/AA/QQ resid N ms N" when it ran. Its exit
// code is 0 when the call reached the kernel's answer, 1 when it was refused.
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static const char* ErrnoName(int error) {
    switch (error) {
        case EPERM:
            return "EPERM";
        case EACCES:
            return "EACCES";
        case EIO:
            return "EIO";
        case ENODEV:
            return "ENODEV";
        case ENXIO:
            return "ENXIO";
        case EBUSY:
            return "EBUSY";
        case EINVAL:
            return "EINVAL";
        case ETIMEDOUT:
            return "ETIMEDOUT";
        default:
            return "other";
    }
}

static long long NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: sgprobe DEVICE CDB-HEX none|in:LEN|out:LEN TIMEOUT-MS\n");
        return 2;
    }
    unsigned char cdb[16], sense[32], data[65536];
    size_t length = strlen(argv[2]) / 2;
    if (length < 6 || length > sizeof cdb)
        return 2;
    for (size_t i = 0; i < length; ++i) {
        unsigned byte;
        if (sscanf(argv[2] + 2 * i, "%2x", &byte) != 1)
            return 2;
        cdb[i] = (unsigned char)byte;
    }
    sg_io_hdr_t io;
    memset(&io, 0, sizeof io);
    memset(data, 0, sizeof data);
    io.interface_id = 'S';
    io.cmd_len = (unsigned char)length;
    io.cmdp = cdb;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.dxferp = data;
    io.timeout = (unsigned)atoi(argv[4]);
    io.dxfer_direction = SG_DXFER_NONE;
    if (strncmp(argv[3], "in:", 3) == 0 || strncmp(argv[3], "out:", 4) == 0) {
        io.dxfer_direction = argv[3][0] == 'i' ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        io.dxfer_len = (unsigned)atoi(strchr(argv[3], ':') + 1);
        if (io.dxfer_len > sizeof data)
            return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("open errno %s\n", ErrnoName(errno));
        return 1;
    }
    long long started = NowMs();
    if (ioctl(fd, SG_IO, &io) != 0) {
        printf("errno %s\n", ErrnoName(errno));
        close(fd);
        return 1;
    }
    long long took = NowMs() - started;
    unsigned key = io.sb_len_wr >= 14 ? sense[2] & 0x0F : 0;
    unsigned asc = io.sb_len_wr >= 14 ? sense[12] : 0, ascq = io.sb_len_wr >= 14 ? sense[13] : 0;
    printf("status %02X host %02X driver %02X sense %02X/%02X/%02X resid %d ms %lld\n", io.status,
           io.host_status, io.driver_status, key, asc, ascq, io.resid, took);
    close(fd);
    return 0;
}
