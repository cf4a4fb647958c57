/* The functions of libtyvo's C interface that the agent calls, with their exact types. The
 * records, constants and release functions come from the library's own header; once that
 * header declares the functions too, this file reduces to its include. */
#ifndef TYVO_BINDING_TYVO_API_H_
#define TYVO_BINDING_TYVO_API_H_

#include "libtyvo/include/tyvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adapters and endpoints are opaque handles; endpoint_free and adapter_free end them, and the test
   fake counts each as live until its free call comes. */
Adapter* adapter_new(uint8_t adapter_id, uint8_t max_connections);
Endpoint* adapter_new_endpoint(Adapter* adapter, const char* addr);
uint8_t adapter_get_id(Adapter* adapter);
void adapter_free(Adapter* adapter);

void endpoint_free(Endpoint* endpoint);
bool endpoint_is_ready(Endpoint* endpoint);
TrapReason* endpoint_get_trap_reason(Endpoint* endpoint);
/* The returned text is handed out like a record and is released once through its own release
   function. */
char* endpoint_get_address(Endpoint* endpoint);
int8_t endpoint_get_rssi(Endpoint* endpoint);
/* Each query that returns a pointer also writes a status code through status. The pointer can be
   null when the reply brings no record, and a non-null record is released once with the release
   function of its kind. */
EndpointInfo* endpoint_info(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
EndpointStatus* endpoint_status(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
/* endpoint_sleep and endpoint_sleep_now answer with a code byte instead of a record and take no
   status out-parameter. */
uint8_t endpoint_sleep(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms);
/* data_length is a uint8_t, so one call carries at most 255 bytes of configuration data; set_get
   selects a write or a read of the key. */
EndpointCfgResult* endpoint_cfg(Endpoint* endpoint, uint8_t key, bool set_get, const uint8_t* data,
                                uint8_t data_length, uint64_t timeout_ms, uint8_t* status);
Sample* endpoint_get_sample(Endpoint* endpoint, uint8_t sensor, bool newest_oldest, bool compression,
                            uint64_t timeout_ms, uint8_t* status);
bool endpoint_delete_sample(Endpoint* endpoint, uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms,
                            uint8_t* status);
bool endpoint_delete_all_samples(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
/* The image and digest lengths are 32-bit, unlike the configuration data. */
bool endpoint_dfu(Endpoint* endpoint, const uint8_t* data, uint32_t data_length, const uint8_t* sha256,
                  uint32_t sha256_length, uint64_t timeout_ms, uint8_t* status);
WorkMode* endpoint_work_mode(Endpoint* endpoint, bool set_get, uint16_t work_mode, uint64_t timeout_ms,
                             uint8_t* status);
bool endpoint_chip_erase(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
bool endpoint_reboot(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
bool endpoint_sample_now(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
uint8_t endpoint_sleep_now(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms);
EndpointLogEvent* endpoint_get_log_event(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
/* Statistics come back by value, so nothing is released. */
EndpointStats endpoint_get_stats(Endpoint* endpoint);
bool endpoint_disconnect(Endpoint* endpoint);
uint8_t endpoint_set_prod_lifecycle(Endpoint* endpoint, uint8_t stage, uint64_t timeout_ms);
ProdLifeCycle* endpoint_get_prod_lifecycle(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);

void init_logger(void);

#ifdef __cplusplus
}
#endif

#endif /* TYVO_BINDING_TYVO_API_H_ */
