/*
 * Decides from a device's _DSM answer whether the request function is offered, and forwards
 * 24-byte requests through the ops table. tyxoacpi_core_init has to run first, since add and
 * request both call through s->ops. Adding a device records the availability that
 * tyxoacpi_core_exists later reports; a request does not consult that flag.
 */
#include "tyxoacpi_core.h"

int tyxoacpi_mask_supports(drv_u64 mask, drv_u64 functions)
{
	if (!functions)
		return 0;
	/* Bit 0 must be set too: for functions = 2, mask 3 passes but mask 2 fails. */
	return (mask & 1) && (mask & functions) == functions;
}

int tyxoacpi_answer_mask(const struct tyxoacpi_answer *a, drv_u64 *mask)
{
	drv_u32 i;

	*mask = 0;
	if (a->kind == TYXOACPI_ANSWER_INTEGER) {
		*mask = a->integer;
		return 1;
	}
	if (a->kind != TYXOACPI_ANSWER_BUFFER || a->length == 0)
		return 0;
	/* The first byte is the least significant, so bytes 03 01 give 0x103. */
	for (i = 0; i < a->length && i < 8; i++)
		*mask |= (drv_u64)a->bytes[i] << (8 * i);
	return 1;
}

void tyxoacpi_pack_args(drv_u8 arg[TYXOACPI_ARG_SIZE], drv_u64 control, drv_u64 dataIn, drv_u64 dataOut)
{
	drv_memcpy(arg, &control, 8);
	drv_memcpy(arg + 8, &dataIn, 8);
	drv_memcpy(arg + 16, &dataOut, 8);
}

void tyxoacpi_core_init(struct tyxoacpi *s, const struct tyxoacpi_ops *ops)
{
	s->ops = ops;
	s->qlttyxo_available = 0;
}

int tyxoacpi_core_add(struct tyxoacpi *s, void *device)
{
	struct tyxoacpi_answer a;
	drv_u64 mask;

	drv_memset(&a, 0, sizeof(a));
	s->ops->query_functions(s->ops->ctx, device, &a);
	s->qlttyxo_available =
		tyxoacpi_answer_mask(&a, &mask) && tyxoacpi_mask_supports(mask, TYXOACPI_REQUEST_MASK);
	return 0;
}

int tyxoacpi_core_remove(struct tyxoacpi *s, void *device)
{
	(void)s;
	(void)device;
	return 0;
}

int tyxoacpi_core_exists(const struct tyxoacpi *s)
{
	return s->qlttyxo_available;
}

int tyxoacpi_core_request(struct tyxoacpi *s, drv_u64 control, drv_u64 dataIn, drv_u64 dataOut)
{
	drv_u8 arg[TYXOACPI_ARG_SIZE];

	tyxoacpi_pack_args(arg, control, dataIn, dataOut);
	return s->ops->run_request(s->ops->ctx, arg);
}
