/* C interface of libtyvo: the records that cross it, its constants and the functions that
 * release what the library hands out. A record returned through a pointer belongs to the
 * caller until it is passed, once, to its own release function; each release function
 * accepts NULL. An empty array inside a record is NULL with length 0. */
#ifndef TYVO_H_
#define TYVO_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden symbols; these are the ones it exports. */
#define TYVO_EXPORT __attribute__((visibility("default")))

/* Status codes written to the status out-parameter and returned by code-returning calls. */
enum { SUCCESS = 0, NOT_READY = 1, TIMEOUT = 2, CONNECTION_LOST = 3, BAD_PARAMS = 4, NOT_SUPPORTED = 5 };

/* Values of Sample.status. */
enum {
  SAMPLE_STATUS_VALID = 0,
  SAMPLE_STATUS_STREAM_FAIL = 1,
  SAMPLE_STATUS_CRC_MISMATCH = 2,
  SAMPLE_STATUS_DECOMPRESSION_FAIL = 3
};

/* The key argument of endpoint_cfg. */
enum {
  CFG_KEY_SAMPLE_FREQ = 0,
  CFG_KEY_SAMPLE_DURATION = 1,
  CFG_KEY_S2S = 2,
  CFG_KEY_CLOCK = 3,
  CFG_KEY_MOTION_DETECTION = 4,
  CFG_KEY_ADXL362 = 5,
  CFG_KEY_SAMPLE_SENSORS = 6
};

/* Work modes of endpoint_work_mode; 2 (motion detection) and 3 (sample on activity) only
 * when the endpoint announced the feature. */
enum { WORK_MODE_CONTINUOUS = 0, WORK_MODE_ON_DEMAND = 1 };

/* Reported as driver_version of every EndpointInfo. */
TYVO_EXPORT extern const char DRIVER_VERSION[];

typedef struct Adapter Adapter;
typedef struct Endpoint Endpoint;

typedef struct TrapReason {
  uint8_t machine_on;
  uint8_t machine_off;
  uint8_t samples_ready;
  uint8_t log_events_ready;
} TrapReason;

typedef struct SensorInfo {
  uint8_t num;
  uint8_t sensor_type;
  uint8_t axis;
} SensorInfo;

typedef struct Revision {
  char* name;
  char* hw_revision;
  char* fw_version;
} Revision;

typedef struct EndpointInfo {
  uint8_t* uuid;
  uint8_t uuid_length;
  char* name;
  char* endpoint_type;
  Revision* revision;
  SensorInfo* sensors;
  uint8_t sensors_length;
  char* driver_version;
} EndpointInfo;

typedef struct EndpointStatus {
  uint32_t battery_mv;
  uint32_t uptime_sec;
  int16_t temperature;
} EndpointStatus;

typedef struct EndpointCfgResult {
  uint8_t* result;
  uint8_t result_length;
  uint8_t status;
} EndpointCfgResult;

typedef struct Sample {
  uint64_t timestamp;
  uint8_t sensor;
  float freq;
  float temperature_celsius;
  bool overflow;
  bool underrun;
  uint8_t status;
  uint8_t* data;
  uint32_t data_length;
} Sample;

typedef struct WorkMode {
  uint16_t work_mode;
  uint8_t status;
} WorkMode;

typedef struct EndpointLogEvent {
  uint16_t event_id;
  uint64_t timestamp_ms;
  uint16_t event_status;
  uint8_t* data;
  uint32_t data_length;
  uint8_t cmd_error;
} EndpointLogEvent;

typedef struct ProdLifeCycle {
  uint8_t stage;
  bool success;
} ProdLifeCycle;

typedef struct EndpointStats {
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint64_t total_bytes_sent;
  uint64_t total_bytes_received;
} EndpointStats;

TYVO_EXPORT void trap_reason_free(TrapReason* trap_reason);
TYVO_EXPORT void info_free(EndpointInfo* info);
TYVO_EXPORT void status_free(EndpointStatus* status);
TYVO_EXPORT void cfg_free(EndpointCfgResult* cfg);
TYVO_EXPORT void sample_free(Sample* sample);
TYVO_EXPORT void work_mode_free(WorkMode* work_mode);
TYVO_EXPORT void log_event_free(EndpointLogEvent* log_event);
TYVO_EXPORT void prod_lifecycle_free(ProdLifeCycle* prod_lifecycle);
TYVO_EXPORT void address_free(char* address);

/* Installs the library's console logger (standard output) at error level. Call once, before
 * the other functions. */
TYVO_EXPORT void init_logger(void);

/* Adapters: the BlueZ adapter hci<adapter_id>, allowing at most max_connections endpoint
 * connections at a time. NULL when the bus or the adapter cannot be reached. */
TYVO_EXPORT Adapter* adapter_new(uint8_t adapter_id, uint8_t max_connections);
/* A started endpoint for the address ("AA:BB:CC:DD:EE:FF"); NULL when the address is not
 * one, or when another handle (in any process) holds it. */
TYVO_EXPORT Endpoint* adapter_new_endpoint(Adapter* adapter, const char* addr);
TYVO_EXPORT uint8_t adapter_get_id(Adapter* adapter);
/* Stops the adapter's thread; its endpoints live on. */
TYVO_EXPORT void adapter_free(Adapter* adapter);

/* Endpoints. Command calls wait at most timeout_ms for the outcome and write the status code
 * through status unless it is NULL. A NULL handle gives NULL, false, 0 or 127 and, from the
 * calls that return a status code, BAD_PARAMS. */
TYVO_EXPORT void endpoint_free(Endpoint* endpoint);
TYVO_EXPORT bool endpoint_is_ready(Endpoint* endpoint);
TYVO_EXPORT TrapReason* endpoint_get_trap_reason(Endpoint* endpoint);
TYVO_EXPORT char* endpoint_get_address(Endpoint* endpoint);
TYVO_EXPORT int8_t endpoint_get_rssi(Endpoint* endpoint);
TYVO_EXPORT EndpointInfo* endpoint_info(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT EndpointStatus* endpoint_status(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT uint8_t endpoint_sleep(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms);
TYVO_EXPORT EndpointCfgResult* endpoint_cfg(Endpoint* endpoint, uint8_t key, bool set_get, const uint8_t* data,
                                            uint8_t data_length, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT Sample* endpoint_get_sample(Endpoint* endpoint, uint8_t sensor, bool newest_oldest, bool compression,
                                        uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT bool endpoint_delete_sample(Endpoint* endpoint, uint8_t sensor, uint64_t timestamp, uint64_t timeout_ms,
                                        uint8_t* status);
TYVO_EXPORT bool endpoint_delete_all_samples(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT bool endpoint_dfu(Endpoint* endpoint, const uint8_t* data, uint32_t data_length, const uint8_t* sha256,
                              uint32_t sha256_length, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT WorkMode* endpoint_work_mode(Endpoint* endpoint, bool set_get, uint16_t work_mode, uint64_t timeout_ms,
                                         uint8_t* status);
TYVO_EXPORT bool endpoint_chip_erase(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT bool endpoint_reboot(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT bool endpoint_sample_now(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT uint8_t endpoint_sleep_now(Endpoint* endpoint, uint16_t sleep_time_sec, uint64_t timeout_ms);
/* On success status carries the record's own status. */
TYVO_EXPORT EndpointLogEvent* endpoint_get_log_event(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);
TYVO_EXPORT EndpointStats endpoint_get_stats(Endpoint* endpoint);
TYVO_EXPORT bool endpoint_disconnect(Endpoint* endpoint);
/* A stage the endpoint refuses gives NOT_SUPPORTED. */
TYVO_EXPORT uint8_t endpoint_set_prod_lifecycle(Endpoint* endpoint, uint8_t stage, uint64_t timeout_ms);
TYVO_EXPORT ProdLifeCycle* endpoint_get_prod_lifecycle(Endpoint* endpoint, uint64_t timeout_ms, uint8_t* status);

#ifdef __cplusplus
}
#endif

#endif /* TYVO_H_ */
