/* A stand-in for a driver library: a real shared object of this machine,
 * which the check judges by its header and never loads. */
int zephrane_fake_driver_entry(void) { return 42; }
