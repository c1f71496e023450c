/*
 * Connects the core to the Linux ACPI bus and exports the presence check and the request call to
 * GPL modules. Loading prepares g_state and registers the driver; a matching node then reaches the
 * add callback, which asks for the _DSM function mask through k_query_functions. An exported
 * request passes through the core to k_run_request, which looks the node up by its fixed path
 * instead of using the bound device.
 */
#include <linux/acpi.h>
#include <linux/module.h>
#include <linux/uuid.h>

#include "qlttyxo.h"
#include "tyxoacpi_core.h"

MODULE_DESCRIPTION("QLT TYXO ACPI node driver");
MODULE_VERSION("1.75");
MODULE_LICENSE("GPL");
MODULE_INFO(supported, "external");

static struct tyxoacpi g_state;

static int dsm_guid(guid_t *g)
{
	return guid_parse(TYXOACPI_DSM_UUID, g);
}

static void k_query_functions(void *ctx, void *device, struct tyxoacpi_answer *a)
{
	struct acpi_device *adev = device;
	union acpi_object *obj;
	guid_t g;

	/* Set first so that both early returns leave an answer the core reads as having no function
	   mask. */
	a->kind = TYXOACPI_ANSWER_NONE;
	if (dsm_guid(&g))
		return;
	obj = acpi_evaluate_dsm(adev->handle, &g, TYXOACPI_DSM_REVISION, TYXOACPI_FN_QUERY, NULL);
	if (!obj)
		return;
	if (obj->type == ACPI_TYPE_INTEGER) {
		a->kind = TYXOACPI_ANSWER_INTEGER;
		a->integer = obj->integer.value;
	} else if (obj->type == ACPI_TYPE_BUFFER) {
		a->kind = TYXOACPI_ANSWER_BUFFER;
		/* The firmware chooses the buffer length, so a 20-byte answer is cut to the 8 bytes the
		   array can hold. */
		a->length = min_t(u32, obj->buffer.length, sizeof(a->bytes));
		memcpy(a->bytes, obj->buffer.pointer, a->length);
	} else {
		a->kind = TYXOACPI_ANSWER_OTHER;
	}
	ACPI_FREE(obj);
}

static int k_run_request(void *ctx, const drv_u8 *arg)
{
	union acpi_object argv4, *obj;
	acpi_handle handle;
	guid_t g;

	if (dsm_guid(&g))
		return -EINVAL;
	if (ACPI_FAILURE(acpi_get_handle(NULL, TYXOACPI_DEVICE_PATH, &handle))) {
		pr_info("qlttyxo: couldn't acpi_get_handle\n");
		return -ENODEV;
	}
	argv4.buffer.type = ACPI_TYPE_BUFFER;
	argv4.buffer.length = TYXOACPI_ARG_SIZE;
	argv4.buffer.pointer = (u8 *)arg;
	obj = acpi_evaluate_dsm(handle, &g, TYXOACPI_DSM_REVISION, TYXOACPI_FN_REQUEST, &argv4);
	if (!obj)
		return -EIO;
	/* Any returned object counts as success; its contents are not examined, and the caller of
	   acpi_evaluate_dsm has to free it. */
	ACPI_FREE(obj);
	return 0;
}

static const struct tyxoacpi_ops g_ops = {
	.query_functions = k_query_functions,
	.run_request = k_run_request,
};

int qlttyxo_exists(void)
{
	return tyxoacpi_core_exists(&g_state);
}
EXPORT_SYMBOL_GPL(qlttyxo_exists);

int qlttyxo(u64 control, u64 dataIn, u64 dataOut)
{
	return tyxoacpi_core_request(&g_state, control, dataIn, dataOut);
}
EXPORT_SYMBOL_GPL(qlttyxo);

static int tyxoacpi_add(struct acpi_device *device)
{
	return tyxoacpi_core_add(&g_state, device);
}

static int tyxoacpi_remove(struct acpi_device *device)
{
	return tyxoacpi_core_remove(&g_state, device);
}

static const struct acpi_device_id tyxoacpi_ids[] = {
	{ "QVL0420", 0 },
	{ "", 0 },
};
MODULE_DEVICE_TABLE(acpi, tyxoacpi_ids);

static struct acpi_driver tyxoacpi_driver = {
	.name = "TYXOACPI_driver",
	.class = "Quorvel",
	.ids = tyxoacpi_ids,
	.ops = {
		.add = tyxoacpi_add,
		.remove = tyxoacpi_remove,
	},
};

static int __init tyxoacpi_init(void)
{
	/* Must come before registration, which can call tyxoacpi_add at once for a node already
	   present, and that path needs the ops pointer. */
	tyxoacpi_core_init(&g_state, &g_ops);
	pr_info("tyxoacpi: QLT TYXO ACPI driver loaded\n");
	if (acpi_bus_register_driver(&tyxoacpi_driver) < 0)
		return -ENODEV;
	return 0;
}

static void __exit tyxoacpi_exit(void)
{
	pr_info("tyxoacpi: Unloading acpityxo driver\n");
	acpi_bus_unregister_driver(&tyxoacpi_driver);
}

module_init(tyxoacpi_init);
module_exit(tyxoacpi_exit);
