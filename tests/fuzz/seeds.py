#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets whose inputs are binary
(property_surface, card_state_file, ts_replay) into corpus/<target>/.
The property_surface seeds are programs in the harness's operation code
(property_target.cpp): each operation is a byte, then its arguments."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes(data))


# ---- property_surface
OPEN, CLOSE_FILTER, CREATE_PIN, CLOSE_PIN, SET_STATE, PROPERTY, _, METHOD, TUNE, FRAMES, ADVANCE, MODE, POWER = range(13)
TUNER, CAPTURE = 1, 0
SET_FREQ, SET_STATS, SET_DEMOD, SET_LNB, SET_DISEQC, SET_CTRL, SET_DEMODEXT, SET_TOPOLOGY, SET_PINCTRL = range(9)
GET, SETF, BASIC, SETSUPPORT, GET_TOPO, SET_TOPO = range(6)
NODE_REQUEST = 0x00  # size byte: even < 0x80 gives a KSP_NODE


def open_filter(category, slot, which):
    return [OPEN, category, slot, which]


def pin(slot, filter_slot, pin_id, how=1, range_index=0):
    return [CREATE_PIN, slot, filter_slot, pin_id, how, range_index]


DATA_SIZES = [0, 1, 3, 4, 5, 8, 12, 16, 20, 24, 32, 40, 64, 255, 256, 260, 261, 512, 4096]


def request(op, set_index, rid, flags, node, target, data_size_index, data):
    # target: 0-3 a filter slot, 4-9 pin slots 0-5; the data buffer's
    # contents follow, for a get too.
    size = DATA_SIZES[data_size_index]
    data = (list(data) + [0] * size)[:size]
    return [op, set_index, rid, flags, node, NODE_REQUEST, target, data_size_index] + data


def prop(set_index, pid, flags, node, target, data_size_index, data=()):
    return request(PROPERTY, set_index, pid, flags, node, target, data_size_index, data)


def method(set_index, mid, flags, node, target, data_size_index, data=()):
    return request(METHOD, set_index, mid, flags, node, target, data_size_index, data)


def u32(v):
    return list(struct.pack('<I', v))


# kDataSizes index 3 is 4 bytes.
tuner_graph = [1, 0] + open_filter(TUNER, 0, 0) + pin(0, 0, 0) + pin(1, 0, 1)
write('property_surface', 'seed-tune-and-stats',
      tuner_graph + [SET_STATE, 0, 1, TUNE, 0, 0, 0, 8, ADVANCE, 200] +
      prop(SET_STATS, 0, GET_TOPO, 0, 4, 3) + prop(SET_STATS, 3, GET_TOPO, 1, 5, 3) +
      prop(SET_FREQ, 0, GET_TOPO, 0, 4, 3) + [CLOSE_PIN, 0, CLOSE_FILTER, 0])
write('property_surface', 'seed-vendor-set',
      tuner_graph + prop(SET_CTRL, 60, GET_TOPO, 0, 4, 3) + prop(SET_CTRL, 15, GET_TOPO, 0, 4, 13) +
      prop(SET_CTRL, 100, GET_TOPO, 0, 4, 14) + prop(SET_CTRL, 3, SET_TOPO, 0, 4, 3, u32(1)) +
      prop(SET_CTRL, 22, GET_TOPO, 0, 4, 15) + prop(SET_DEMODEXT, 0, GET_TOPO, 1, 5, 3) +
      [PROPERTY, SET_CTRL, 60, BASIC, 0, NODE_REQUEST, 4, 10])
write('property_surface', 'seed-topology-and-methods',
      [1, 0] + open_filter(TUNER, 1, 2) + prop(SET_TOPOLOGY, 0, GET, 0, 1, 17) +
      prop(SET_TOPOLOGY, 7, GET, 0, 1, 0) + method(0, 0, 1, 0, 1, 0) + method(0, 3, 0, 0, 1, 3) +
      method(0, 2, 1, 0, 1, 0))
write('property_surface', 'seed-capture-running',
      [1, 1] + open_filter(CAPTURE, 2, 1) + pin(2, 2, 1) + [SET_STATE, 2, 3, FRAMES, 2, 3, 0, 40, FRAMES, 2, 1, 1, 10,
                                                          SET_STATE, 2, 0, CLOSE_FILTER, 2])
write('property_surface', 'seed-mode-change-with-open-pins',
      tuner_graph + [MODE, 0, 4] + open_filter(TUNER, 3, 0) + pin(3, 3, 0) + [MODE, 3, 1, TUNE, 3, 3, 1, 8] +
      open_filter(CAPTURE, 1, 0) + pin(4, 1, 1) + [SET_STATE, 4, 3, FRAMES, 4, 2, 0, 30])
write('property_surface', 'seed-sleep-with-a-running-capture',
      [1, 1] + open_filter(CAPTURE, 1, 2) + pin(3, 1, 1) + [SET_STATE, 3, 3, FRAMES, 3, 2, 0, 20, POWER, 2,
                                                          FRAMES, 3, 1, 0, 30] + tuner_graph[2:] + [POWER, 0])

# ---- card_state_file: steer byte (bit 0: fix the checksum; bits 4-6: flash 256 << n), then the file.
def state(eeprom, flash, version=1):
    body = b'VMCARDST' + struct.pack('<III', version, len(eeprom), len(flash)) + eeprom + flash
    return body + struct.pack('<I', zlib.crc32(body))


write('card_state_file', 'seed-valid', [0x00] + list(state(b'\xff' * 256, b'\xff' * 256)))
write('card_state_file', 'seed-valid-2k-flash', [0x30] + list(state(bytes(range(256)), b'\x5a' * 2048)))
write('card_state_file', 'seed-bad-checksum', [0x00] + list(state(b'\xff' * 256, b'\xff' * 256)[:-1]) + [0])
write('card_state_file', 'seed-short-eeprom', [0x01] + list(state(b'\xff' * 16, b'\xff' * 256)))
write('card_state_file', 'seed-version-2', [0x01] + list(state(b'\xff' * 256, b'\xff' * 256, version=2)))

# ---- ts_replay: two bytes of piece lengths, then the file.
def packet(pid, cc, fill):
    return bytes([0x47, pid >> 8 & 0x1F, pid & 0xFF, 0x10 | cc & 0x0F]) + bytes([fill]) * 184


write('ts_replay', 'seed-three-packets', [3, 5] + list(b''.join(packet(0x100, i, i) for i in range(3))))
write('ts_replay', 'seed-partial-end', [0, 0] + list(packet(0x1FFF, 0, 0xFF) + b'\x47\x00\x01'))
write('ts_replay', 'seed-short', [1, 1] + list(b'\x47' * 100))
