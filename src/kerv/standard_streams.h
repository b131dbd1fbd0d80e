#pragma once

// kerv's own standard streams: kept from being taken over by files it opens, and checked at exit.
namespace kerv {

// Called once at the entry, before anything is opened. A standard stream that the launcher left
// closed gets /dev/null opened against its direction in its place: no file kerv opens later can
// land on descriptors 0 to 2 and take the stream's output (a message written into info.json, say),
// and using the stream still fails as it would have.
void occupy_closed_standard_streams() noexcept;

// Flushes standard output. False, after saying why on standard error, when anything written to it
// did not arrive: a full device, a closed descriptor, a reader that went away.
bool finish_standard_output();

}  // namespace kerv
