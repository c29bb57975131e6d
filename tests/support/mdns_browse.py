"""Browses for one mDNS service type and resolves every instance found.

Usage: mdns_browse.py TYPE SECONDS INTERFACE_ADDRESS
Prints a JSON list of {"name", "server", "port", "addresses", "txt"}, the
TXT properties in their order on the wire.
"""
import json
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceListener, Zeroconf


class Found(ServiceListener):
    def __init__(self):
        self.names = set()

    def add_service(self, zc, type_, name):
        self.names.add(name)

    def update_service(self, zc, type_, name):
        self.names.add(name)

    def remove_service(self, zc, type_, name):
        pass


def main():
    type_, seconds, interface = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    zc = Zeroconf(interfaces=[interface], ip_version=IPVersion.V4Only)
    found = Found()
    ServiceBrowser(zc, type_, found)
    deadline = time.time() + seconds
    while time.time() < deadline and not found.names:
        time.sleep(0.05)
    out = []
    for name in sorted(found.names):
        info = zc.get_service_info(type_, name, timeout=3000)
        if info is None:
            continue
        out.append({
            "name": name,
            "server": info.server,
            "port": info.port,
            "addresses": sorted(info.parsed_addresses()),
            "txt": [[k.decode(), None if v is None else v.decode()] for k, v in info.properties.items()],
        })
    zc.close()
    print(json.dumps(out))


main()
