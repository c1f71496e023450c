/*
 * Runs inside the guest after the modules are loaded: drives /dev/vahtyxo
 * through the ACPI way against the firmware model of tyxofw.asl, from one
 * opener and from two openers on two processors at once, and checks
 * /dev/vahbapi on a firmware without BIOS-API header. Prints one line per
 * check and "GUEST-RESULT pass" or "GUEST-RESULT fail".
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "vahtyxo_ioctl.h"
#include "vahglobal.h"

/* Decides the result line and the exit status. A forked opener changes only its own copy, so it
   has to report through its exit status instead. */
static int failures;

static void check(int ok, const char *what)
{
	printf("%s %s\n", ok ? "ok  " : "FAIL", what);
	if (!ok)
		failures++;
}

static uint16_t rd16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

/* Fields lie at offsets such as 34 and 38 that are not multiples of their size, so they are copied
   with memcpy rather than read through a cast pointer. */
static uint32_t rd32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

static uint64_t rd64(const uint8_t *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
	return v;
}

static void wr16(uint8_t *p, uint16_t v)
{
	memcpy(p, &v, 2);
}

static void wr32(uint8_t *p, uint32_t v)
{
	memcpy(p, &v, 4);
}

static void wr64(uint8_t *p, uint64_t v)
{
	memcpy(p, &v, 8);
}

/* One execute ioctl; answers the ioctl result (-errno) and the produced length. */
static int execute(int fd, const uint8_t *req, uint32_t reqLen, uint8_t *resp, uint32_t respLen,
		   uint32_t *produced)
{
	TYXO_EXECUTE blk;

	/* The length is preset to a value that no successful check expects, so a call that stores
	   nothing can be told from one that stores 0. */
	memset(&blk, 0, sizeof(blk));
	blk.ullRequest = (uintptr_t)req;
	blk.ullResponse = (uintptr_t)resp;
	blk.ullProducedLength = (uintptr_t)produced;
	blk.ulRequestLength = reqLen;
	blk.ulResponseLength = respLen;
	*produced = 0xFFFFFFFF;
	return ioctl(fd, IOCTL_TYXO_EXECUTE, &blk) == 0 ? 0 : -errno;
}

/* Wipes the first 128 bytes, so the buffer must be at least that long and the caller must add its
   own fields and data afterwards. */
static void request(uint8_t *req, uint16_t cat, uint16_t fn)
{
	memset(req, 0, 128);
	wr16(req + TYXO_OFS_CATEGORY, cat);
	wr16(req + TYXO_OFS_FUNCTION, fn);
}

/* Works through one session on a single descriptor: the handle that enter returns goes into the
   data requests and into exit, so these steps depend on their order. The refusals come last and
   need no handle. */
static void test_vahtyxo(void)
{
	uint8_t req[128], resp[256];
	uint32_t v = 0, produced, handle, i, sum;
	int fd = open("/dev/vahtyxo", O_RDWR), rc, ok;

	check(fd >= 0, "open /dev/vahtyxo");
	if (fd < 0)
		return;
	check(ioctl(fd, IOCTL_DRV_GETVERSION, &v) == 0 && v == 180, "driver version 180");
	check(ioctl(fd, IOCTL_TYXO_GET_TYXO_VERSION, &v) == 0 && v == 1, "interface version 1 (ACPI way)");
	check(ioctl(fd, IOCTL_DRV_TEST, &v) == -1 && errno == EFAULT, "test ioctl answers EFAULT");
	check(ioctl(fd, 0x4299, &v) == -1 && errno == EINVAL, "unknown ioctl answers EINVAL");

	/* Category-1 probe of the settings API: class 6, 32 bytes in, 65 out. */
	request(req, 1, 2);
	/* Cleared so that bytes left by an earlier answer cannot satisfy the checks. */
	memset(resp, 0, sizeof(resp));
	rc = execute(fd, req, 32, resp, 65, &produced);
	check(rc == 0 && produced == 65, "probe: produced 65");
	check(rd16(resp + 0) == 1 && rd16(resp + 2) == 2, "probe: request header echoed");
	check(rd16(resp + 4) == 1 && rd16(resp + 30) == 45, "probe: status 1, header length 45");
	check(rd32(resp + 32) == 0x200 && resp[38] == 1 && resp[39] == 4,
	      "probe: settings-API information 0x200, 1.4");

	request(req, 1, 0x1234);
	rc = execute(fd, req, 32, resp, 65, &produced);
	check(rc == 0 && rd16(resp + 4) == 3, "probe of an unknown category: status 3");

	/* Enter and exit of the UEFI flash category: class 4, 46/46. */
	request(req, 0x8203, 1);
	wr16(req + 32, 1);
	rc = execute(fd, req, 46, resp, 46, &produced);
	handle = rd32(resp + 34);
	check(rc == 0 && produced == 46 && rd16(resp + 4) == 1 && rd16(resp + 6) == 1 && handle == 0x5A5A0001,
	      "enter: status 1/1, handle, produced 46");

	request(req, 0x8203, 5);
	wr32(req + 34, handle);
	memset(resp, 0, sizeof(resp));
	/* The room for data is what the response length leaves beyond the 46-byte header: 110 - 46 =
	   64 bytes, all of them filled here, hence produced 110. */
	rc = execute(fd, req, 46, resp, 46 + 64, &produced);
	ok = rc == 0 && produced == 110 && rd32(resp + 38) == 64;
	/* The loop stops at the first wrong byte. The expected pattern starts 0x5A, 0x5B, 0x58. */
	for (i = 0; ok && i < 64; i++)
		ok = resp[46 + i] == (uint8_t)(i ^ 0x5A);
	check(ok, "response data through the descriptor list, produced 110");

	request(req, 0x8203, 6);
	wr32(req + 34, handle);
	wr64(req + TYXO_OFS_DATA_SIZE, 16);
	/* The data follow the 46-byte header directly, which makes the request 46 + 16 = 62 bytes
	   long. The bytes run from 16 to 121 and add up to 1096, the sum the firmware model has to
	   answer. */
	for (i = 0, sum = 0; i < 16; i++) {
		req[46 + i] = (uint8_t)(0x10 + i * 7);
		sum += req[46 + i];
	}
	rc = execute(fd, req, 62, resp, 46, &produced);
	check(rc == 0 && produced == 46 && rd32(resp + 34) == sum,
	      "request data through the descriptor list");

	request(req, 0x8203, 2);
	wr32(req + 34, handle);
	rc = execute(fd, req, 46, resp, 46, &produced);
	check(rc == 0 && rd16(resp + 4) == 1 && rd16(resp + 6) == 1, "exit: status 1/1");
	/* The same request goes out again with the handle that was just given back. The ioctl itself
	   still succeeds; the error is in the two status words of the answer. */
	rc = execute(fd, req, 46, resp, 46, &produced);
	check(rc == 0 && rd16(resp + 4) == 2 && rd16(resp + 6) == 0x0B, "second exit: error answer 2/0x0B");

	/* Refusals. */
	request(req, 1, 2);
	/* The preset length must survive, which shows that the refusal wrote nothing to the caller's
	   length field. */
	check(execute(fd, req, 20, resp, 65, &produced) == -EINVAL && produced == 0xFFFFFFFF,
	      "request below 30 bytes: EINVAL, no length stored");
	request(req, 0x8203, 1);
	check(execute(fd, req, 40, resp, 46, &produced) == -EINVAL, "class-4 request below 46 bytes: EINVAL");
	request(req, 3, 3);
	check(execute(fd, req, 46, resp, 46, &produced) == -EINVAL, "legacy flash block update: EINVAL");
	/* The descriptor was opened under group 0, so this refusal shows that the group is looked at
	   on the call and not just on open. The group is set back because later tests run in the same
	   process. */
	if (setegid(100) == 0) {
		request(req, 1, 2);
		check(execute(fd, req, 32, resp, 65, &produced) == -EACCES, "effective group 100: EACCES");
		check(setegid(0) == 0, "back to group 0");
	} else {
		check(0, "setegid(100)");
	}
	close(fd);
}

/* A check that counts silently when report is 0 (the loops of two openers). */
static int expect(int report, int ok, const char *what)
{
	if (report)
		check(ok, what);
	/* Answers 1 for a failure in both modes, so the caller can add up the results even when
	   nothing is printed. */
	return ok ? 0 : 1;
}

/*
 * One request of each data-carrying class: 2 (response list of width 4),
 * 3 (request list of width 4), 4 (response list of width 8) and 5 (scatter
 * lists both ways, with an area of length 0). The request data depend on
 * seed, so that an answer meant for another opener shows. Answers the
 * number of failed checks.
 */
static int request_mix(int fd, unsigned seed, int report)
{
	uint8_t req[128], resp[128], a[8], c[16], o1[20], o2[64];
	uint32_t produced, i, sum;
	int rc, ok, bad = 0;

	/* The request is 40 bytes with 8 seed bytes at its end; the answer is a 42-byte header and 32
	   data bytes, 74 in all. The expected pattern does not depend on the seed: only the sums of
	   classes 3 and 5 tell two openers apart. */
	request(req, 0x8000, 4);
	for (i = 32; i < 40; i++)
		req[i] = (uint8_t)(seed + i);
	memset(resp, 0, sizeof(resp));
	rc = execute(fd, req, 40, resp, 42 + 32, &produced);
	ok = rc == 0 && produced == 74 && rd16(resp + 4) == 1 && rd32(resp + 32) == 32;
	for (i = 0; ok && i < 32; i++)
		ok = resp[42 + i] == (uint8_t)(i ^ 0xA5);
	bad += expect(report, ok, "class 2: response data through the width-4 list, produced 74");

	/* Here the data begin at offset 50, so the request is 50 + 16 = 66 bytes. With seed 1 the
	   bytes are 3, 14, 25 up to 168 and their sum is 1368. */
	request(req, 0x8000, 5);
	for (i = 0, sum = 0; i < 16; i++) {
		req[50 + i] = (uint8_t)(seed * 3 + i * 11);
		sum += req[50 + i];
	}
	memset(resp, 0, sizeof(resp));
	rc = execute(fd, req, 66, resp, 46, &produced);
	bad += expect(report, rc == 0 && produced == 46 && rd16(resp + 32) == 16 && rd32(resp + 34) == sum,
		      "class 3: request data through the width-4 list, produced 46");

	/* The handle field stays 0, so this request depends on no session that the other opener could
	   end. */
	request(req, 0x8203, 5);
	memset(resp, 0, sizeof(resp));
	rc = execute(fd, req, 46, resp, 46 + 64, &produced);
	ok = rc == 0 && produced == 110 && rd32(resp + 38) == 64;
	for (i = 0; ok && i < 64; i++)
		ok = resp[46 + i] == (uint8_t)(i ^ 0x5A);
	bad += expect(report, ok, "class 4: response data through the width-8 list, produced 110");

	request(req, 0x8205, 3);
	/* The assignment cuts the value to a byte before it is added, so the sum matches what is
	   really sent even when a large seed wraps. */
	for (i = 0, sum = 0; i < 8; i++)
		sum += a[i] = (uint8_t)(seed * 5 + i);
	for (i = 0; i < 16; i++)
		sum += c[i] = (uint8_t)(seed * 7 + i * 3);
	/* The size counts data only, 8 + 16 = 24 bytes. Each list entry is an 8-byte address and an
	   8-byte length, starting at offset 46, and an address of 0 ends the list. The list lies
	   behind the 46 bytes that are passed as the request length. */
	wr64(req + TYXO_OFS_DATA_SIZE, 24);
	wr64(req + 46, (uintptr_t)a);
	wr64(req + 54, sizeof(a));
	wr64(req + 62, (uintptr_t)o1); /* an area of length 0 is skipped */
	wr64(req + 70, 0);
	wr64(req + 78, (uintptr_t)c);
	wr64(req + 86, sizeof(c));
	wr64(req + 94, 0);
	memset(resp, 0, sizeof(resp));
	memset(o1, 0, sizeof(o1));
	memset(o2, 0, sizeof(o2));
	/* The response list offers 20 + 44 = 64 bytes, while the firmware model answers with 48. In
	   this class the produced length counts these data bytes and not the header. */
	wr64(resp + TYXO_OFS_DATA_SIZE, 64);
	wr64(resp + 46, (uintptr_t)o1);
	wr64(resp + 54, sizeof(o1));
	wr64(resp + 62, (uintptr_t)o2);
	wr64(resp + 70, 44);
	wr64(resp + 78, 0);
	rc = execute(fd, req, 46, resp, 46, &produced);
	ok = rc == 0 && produced == 48 && rd16(resp + 4) == 1 && rd32(resp + 34) == sum &&
	     rd64(resp + 38) == 48;
	/* The 48 bytes must fill o1 with the first 20 and continue in o2 with the other 28, so byte 20
	   of the pattern is o2[0]. */
	for (i = 0; ok && i < 48; i++)
		ok = (i < 20 ? o1[i] : o2[i - 20]) == (uint8_t)(i ^ 0x3C);
	/* The first byte after the returned data must still be 0, which catches a copy of the whole
	   44-byte area. */
	ok = ok && o2[28] == 0;
	bad += expect(report, ok, "class 5: scatter lists both ways, 48 of 64 bytes returned");
	return bad;
}

static void test_data_classes(void)
{
	/* Room for the bound plus two entries: the loop below writes one more than the bound, and the
	   entry with the data follows. Static storage keeps it off the stack. */
	static uint8_t list[46 + (TYXO_MAX_SCATTER_ENTRIES + 2) * 16];
	uint8_t resp[128], area[8];
	uint32_t produced, i;
	int fd = open("/dev/vahtyxo", O_RDWR);

	check(fd >= 0, "open /dev/vahtyxo for the data classes");
	if (fd < 0)
		return;
	/* With report set, check has already counted the failures, so adding the returned number would
	   count them twice. */
	request_mix(fd, 1, 1);

	request(list, 0x8203, 5);
	/* One byte over the bound is the smallest length that has to be refused. */
	check(execute(fd, list, 46, resp, 46 + TYXO_REQUEST_DATA_MAX + 1, &produced) == -ENOMEM,
	      "class 4: response data over the bound of one request: ENOMEM");

	/* Zero-length areas up to the bound and one more, in front of the data. */
	request(list, 0x8205, 3);
	wr64(list + TYXO_OFS_DATA_SIZE, sizeof(area));
	/* Areas of length 0 are skipped when data are copied but still count as entries, otherwise a
	   list could be walked without end. */
	for (i = 0; i <= TYXO_MAX_SCATTER_ENTRIES; i++) {
		wr64(list + 46 + i * 16, (uintptr_t)area);
		wr64(list + 54 + i * 16, 0);
	}
	/* After the loop i is one past the last empty entry, so the only area with data lies beyond
	   the bound and must not be reached. */
	wr64(list + 46 + i * 16, (uintptr_t)area);
	wr64(list + 54 + i * 16, sizeof(area));
	memset(resp, 0, sizeof(resp));
	check(execute(fd, list, 46, resp, 46, &produced) == -EINVAL,
	      "class 5: scatter list over the entry bound: EINVAL");
	close(fd);
}

/* The monotonic clock is common to all processes of the system and is not set back, so times taken
   in the two children can be compared. */
static double now_s(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

/*
 * Two processes, one on each processor, each with its own open of the
 * device, send request mixes at the same time; every answer must be the
 * one meant for its sender, and the two runs must overlap in time.
 */
#define OPENER_ROUNDS 40

static void test_two_openers(void)
{
	/* For opener k, span[k][0] is the start and span[k][1] the end of its rounds, sent by the
	   child through its pipe. */
	double span[2][2];
	int fds[2][2], status[2], k;
	pid_t pid[2];

	check(sysconf(_SC_NPROCESSORS_ONLN) == 2, "two processors online");
	/* Both children are started before either is waited for; waiting inside this loop would run
	   them one after the other. */
	for (k = 0; k < 2; k++) {
		if (pipe(fds[k]) != 0) {
			check(0, "pipe");
			return;
		}
		pid[k] = fork();
		if (pid[k] == 0) {
			cpu_set_t set;
			double times[2];
			int fd, bad = 0, n;

			close(fds[k][0]);
			CPU_ZERO(&set);
			/* Opener k is tied to processor k, so that the requests really meet in the driver
			   instead of taking turns on one processor. */
			CPU_SET(k, &set);
			sched_setaffinity(0, sizeof(set), &set);
			fd = open("/dev/vahtyxo", O_RDWR);
			times[0] = now_s();
			/* The seeds are 0 to 39 for the first opener and 1000 to 1039 for the second.
			   Reporting is off, so the failures are only summed. */
			for (n = 0; fd >= 0 && n < OPENER_ROUNDS; n++)
				bad += request_mix(fd, (unsigned)(k * 1000 + n), 0);
			times[1] = now_s();
			if (write(fds[k][1], times, sizeof(times)) != (ssize_t)sizeof(times))
				bad++;
			/* _exit skips the parent's exit handlers and buffers, which the child has inherited.
			   Status 2 means the device did not open, 1 a wrong answer or a failed write. */
			_exit(fd < 0 ? 2 : bad ? 1 : 0);
		}
		/* The parent must drop its write end, or its read would wait forever when a child ends
		   without sending its times. */
		close(fds[k][1]);
	}
	memset(span, 0, sizeof(span));
	for (k = 0; k < 2; k++) {
		status[k] = -1;
		/* Waiting before reading is possible because the two times are 16 bytes and fit in the
		   pipe, so the child never blocks on the write. After a failed fork the status stays -1,
		   which does not count as a normal exit, and the span stays 0. */
		if (pid[k] > 0 && waitpid(pid[k], &status[k], 0) == pid[k] &&
		    read(fds[k][0], span[k], sizeof(span[k])) != (ssize_t)sizeof(span[k]))
			memset(span[k], 0, sizeof(span[k]));
		close(fds[k][0]);
	}
	for (k = 0; k < 2; k++) {
		char what[80];

		snprintf(what, sizeof(what), "opener %d: %d request mixes answered right", k, OPENER_ROUNDS);
		check(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0, what);
	}
	/* Two spans overlap when each starts before the other ends: 0.0 to 2.0 and 1.5 to 3.0 do,
	   since 0.0 < 3.0 and 1.5 < 2.0. Spans left at 0 fail the comparison. */
	check(span[0][0] < span[1][1] && span[1][0] < span[0][1], "the two openers ran at the same time");
	printf("GUEST-INFO two openers: %.2f s and %.2f s\n", span[0][1] - span[0][0],
	       span[1][1] - span[1][0]);
}

static void test_vahbapi(void)
{
	int fd = open("/dev/vahbapi", O_RDWR);

	check(fd < 0 && errno == ENODEV, "open /dev/vahbapi without BIOS-API header: ENODEV");
	if (fd >= 0)
		close(fd);
}

/*
 * Entry-point way: the host bridge's PAM registers make E0000-EFFFF plain
 * RAM, then the entry-point structure and the entry code of tyxoentry.S go
 * there through /dev/mem.
 */
#define EP_STRUCT 0xE8000u
#define EP_CODE 0xE9100u
#define PAM_E0000 0x5E /* 0x5E: E0000-E7FFF, 0x5F: E8000-EFFFF */
#define PAM_F0000 0x59 /* high nibble: F0000-FFFFF */
#define BAPI_HEADER 0xF0101u /* not aligned: the search goes byte by byte */
#define BAPI_ENTRY 0x2000u /* offset of the 64-bit entry in the F0000 segment */

/* Prepares the memory that the tests of the "entry" run depend on. The order matters: the area
   must be writable RAM before anything is stored there. The result is 1 if any check failed. */
static int place_entry_point(void)
{
	uint8_t code[4096], ep[TYXO_EP_MIN_LENGTH], pam = 0x33, pamF = 0x30, sum = 0, back[sizeof(ep)];
	uint8_t hdr[26];
	int fd, mem, n, ok;
	size_t i;

	fd = open("/tyxoentry.bin", O_RDONLY);
	n = fd >= 0 ? (int)read(fd, code, sizeof(code)) : -1;
	if (fd >= 0)
		close(fd);
	check(n > 0, "entry code read");
	fd = open("/sys/bus/pci/devices/0000:00:00.0/config", O_WRONLY);
	/* Two neighbouring registers cover E0000-EFFFF with both nibbles each, hence 0x33. For
	   F0000-FFFFF only the high nibble counts, hence 0x30. */
	ok = fd >= 0 && pwrite(fd, &pam, 1, PAM_E0000) == 1 && pwrite(fd, &pam, 1, PAM_E0000 + 1) == 1 &&
	     pwrite(fd, &pamF, 1, PAM_F0000) == 1;
	if (fd >= 0)
		close(fd);
	check(ok, "E0000-FFFFF made writable RAM");

	memset(ep, 0, sizeof(ep));
	memcpy(ep, TYXO_EP_SIGNATURE, 8);
	ep[8] = sizeof(ep);
	ep[10] = 1;
	wr64(ep + 26, EP_CODE);
	/* The sum is taken while byte 9 is still 0; its negative then makes all bytes add up to 0
	   modulo 256. A sum of 0x34, for example, gives 0xCC. */
	for (i = 0; i < sizeof(ep); i++)
		sum = (uint8_t)(sum + ep[i]);
	ep[9] = (uint8_t)-sum;
	mem = open("/dev/mem", O_RDWR | O_SYNC);
	/* The structure is read back because a write to an area that is not RAM can be lost although
	   pwrite reports success. */
	ok = mem >= 0 && n > 0 && pwrite(mem, code, (size_t)n, EP_CODE) == n &&
	     pwrite(mem, ep, sizeof(ep), EP_STRUCT) == (ssize_t)sizeof(ep) &&
	     pread(mem, back, sizeof(back), EP_STRUCT) == (ssize_t)sizeof(back) &&
	     memcmp(back, ep, sizeof(ep)) == 0;
	check(ok, "entry-point structure placed at E8000");

	/* A BIOS-API header of version 1 (0x101: interrupts held off) and the same code as its entry. */
	memset(hdr, 0, sizeof(hdr));
	wr32(hdr, 0x0A584253);
	hdr[4] = sizeof(hdr);
	hdr[6] = 1;
	/* The header holds an offset in the F0000 segment, so the code itself goes to F0000 + 2000 =
	   F2000, clear of the header at F0101. */
	wr16(hdr + 20, BAPI_ENTRY);
	/* sum still holds the value of the entry-point structure and has to start again at 0. */
	for (i = 0, sum = 0; i < sizeof(hdr); i++)
		sum = (uint8_t)(sum + hdr[i]);
	hdr[5] = (uint8_t)-sum;
	ok = mem >= 0 && pwrite(mem, code, (size_t)n, 0xF0000u + BAPI_ENTRY) == n &&
	     pwrite(mem, hdr, sizeof(hdr), BAPI_HEADER) == (ssize_t)sizeof(hdr);
	if (mem >= 0)
		close(mem);
	check(ok, "BIOS-API header placed at F0101");
	return failures ? 1 : 0;
}

static void test_entry_point(void)
{
	uint8_t req[128], resp[128];
	uint32_t v = 0, produced;
	int fd = open("/dev/vahtyxo", O_RDWR), rc;

	check(fd >= 0, "entry point: open /dev/vahtyxo");
	if (fd < 0)
		return;
	check(ioctl(fd, IOCTL_TYXO_GET_TYXO_VERSION, &v) == 0 && v == 1, "entry point: version byte 1");
	request(req, 1, 2);
	/* The first byte after the 32-byte header. The entry code must bring it back at resp[33], next
	   to its own 0x77, which proves that both data addresses arrived. */
	req[32] = 0x3C;
	memset(resp, 0, sizeof(resp));
	rc = execute(fd, req, 33, resp, 65, &produced);
	check(rc == 0 && produced == 65, "entry point: produced 65");
	check(rd16(resp + 4) == 1, "entry point: the firmware code ran (status 1)");
	check(rd16(resp + 6) == 0x55AA, "entry point: RCX, RBX, RAX on the stack above the return address");
	check(resp[32] == 0x77 && resp[33] == 0x3C, "entry point: data-out in RBX, data-in in RCX");
	close(fd);
}

/* Answers the ioctl result and, separately, the status in the block. Both control buffers must
   hold 1024 bytes, since that size is always passed. */
static long bapi_call(int fd, uint8_t *ctrlIn, uint8_t *ctrlOut, uint8_t *in, uint32_t szIn, uint8_t *out,
		      uint32_t szOut, uint32_t useMap, uint16_t *status)
{
	DRV_BAPI_CONTROL blk;
	long rc;

	memset(&blk, 0, sizeof(blk));
	blk.Requ.pucCtrlIn = (uintptr_t)ctrlIn;
	blk.Requ.ulSzCtrlIn = 1024;
	blk.Requ.pucCtrlOut = (uintptr_t)ctrlOut;
	blk.Requ.ulSzCtrlOut = 1024;
	blk.Requ.pucDataIn = (uintptr_t)in;
	blk.Requ.ulSzDataIn = szIn;
	blk.Requ.pucDataOut = (uintptr_t)out;
	blk.Requ.ulSzDataOut = szOut;
	blk.Requ.ulUseMap = useMap;
	/* Preset to a value that no check expects, so a status the driver never wrote is not taken for
	   0. */
	blk.Data.usStatus = 0xBEEF;
	rc = ioctl(fd, BIOS_API_IOC_CALL, &blk) == 0 ? 0 : -errno;
	*status = blk.Data.usStatus;
	return rc;
}

static void test_bios_api(void)
{
	static uint8_t ctrlIn[1024], ctrlOut[1024], in[64], out[300000];
	DRV_GET_VERSION v;
	uint16_t st;
	int fd = open("/dev/vahbapi", O_RDWR);
	long rc;

	check(fd >= 0, "BIOS API: open /dev/vahbapi with a header");
	if (fd < 0)
		return;
	memset(&v, 0, sizeof(v));
	check(ioctl(fd, IOCTL_DRV_GETVERSION, &v) == 0 && v.Data.dwVersion == 132,
	      "BIOS API: driver version 132");
	wr32(ctrlIn + 2, 0x0A584253);
	in[2] = 0x5D;
	rc = bapi_call(fd, ctrlIn, ctrlOut, in, sizeof(in), out, 64, 0, &st);
	check(rc == 0 && st == 0, "BIOS API: contiguous call, status 0");
	check(rd32(ctrlOut + 2) == 0x0A584253 && rd16(ctrlOut + 6) == 1 && rd16(ctrlOut + 8) == 0x55AA,
	      "BIOS API: control block answered, RCX, RBX, RAX on the stack");
	check(out[2] == 0x77 && out[3] == 0x5D, "BIOS API: data-out in RBX, data-in in RCX");
	/* Cleared so that the 0x55AA checked next can only come from the second call. */
	memset(ctrlOut, 0, sizeof(ctrlOut));
	rc = bapi_call(fd, ctrlIn, ctrlOut, NULL, 0, out, sizeof(out), 1, &st);
	check(rc == 0 && st == 0 && rd16(ctrlOut + 8) == 0x55AA, "BIOS API: map-mode call of 300000 bytes");
	/* An error of the call itself is reported in the status while the ioctl succeeds, here and for
	   the wrong group below. */
	rc = bapi_call(fd, ctrlIn, ctrlOut, NULL, 16, NULL, 0, 0, &st);
	check(rc == 0 && st == 1, "BIOS API: data-in size without address, status 1");
	if (setegid(100) == 0) {
		rc = bapi_call(fd, ctrlIn, ctrlOut, NULL, 0, NULL, 0, 0, &st);
		check(rc == 0 && st == 15, "BIOS API: effective group 100, status 15");
		check(setegid(0) == 0, "back to group 0");
	}
	close(fd);
}

int main(int argc, char **argv)
{
	/* Unbuffered, so each line is out at once and the last check is visible even if the guest
	   stops responding. */
	setvbuf(stdout, NULL, _IONBF, 0);
	/* This run prints no GUEST-RESULT line; only its exit status tells whether the placing worked. */
	if (argc > 1 && strcmp(argv[1], "place") == 0)
		return place_entry_point();
	if (argc > 1 && strcmp(argv[1], "entry") == 0) {
		test_entry_point();
		test_bios_api();
	} else {
		test_vahtyxo();
		test_data_classes();
		test_two_openers();
		test_vahbapi();
	}
	printf("GUEST-RESULT %s\n", failures ? "fail" : "pass");
	return failures ? 1 : 0;
}
