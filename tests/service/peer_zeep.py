#!/usr/bin/python3
"""Peer check of vorka-service with a SOAP stack we did not write.

python3-zeep (Debian's package, run by Debian's own /usr/bin/python3) loads the
service's WSDL over loopback and calls SubmitDocument_0602. zeep sends the
records inline and without xsi:type, and reads the multi-reference answers and
the faults back.

Usage: peer_zeep.py PATH/TO/vorka-service SERVICE_NAMESPACE
"""
import re
import signal
import subprocess
import sys
import threading
import urllib.parse

import requests
import zeep
import zeep.exceptions
from zeep.plugins import HistoryPlugin, Plugin
from zeep.transports import Transport

SERVICE, NAMESPACE = sys.argv[1], sys.argv[2]
SOAP_ACTION = NAMESPACE + "/VORKA_0602/SubmitDocument_0602"
XSI = "http://www.w3.org/2001/XMLSchema-instance"

RECORD = {
    "SHNUMBER": "1000000499", "MNGST": "I", "STSFD": "1", "VEHICLE": "1000473",
    "VWGHT": "5600", "VWGDT": "20061031", "VWGTM": "114449",
    "MWGHT": "23000", "MWGDT": "20061031", "MWGTM": "114608",
    "JWGHT": "17400", "JWGDT": "20061031", "JWGTM": "114608",
}

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else f": {detail}"))
    if not ok:
        failures.append(what)


class LoopbackOnly(requests.Session):
    """A session that reaches nothing but this machine, proxies included."""

    def __init__(self):
        super().__init__()
        self.trust_env = False

    def send(self, request, **kwargs):
        host = urllib.parse.urlsplit(request.url).hostname
        if host not in ("localhost", "127.0.0.1", "::1"):
            raise RuntimeError(f"refusing to reach {request.url}: loopback only")
        return super().send(request, **kwargs)


class WrongAction(Plugin):
    """Sends a SOAPAction that belongs to no operation."""

    def egress(self, envelope, http_headers, operation, binding_options):
        http_headers["SOAPAction"] = '"urn:nothing"'
        return envelope, http_headers


def main():
    proc = subprocess.Popen([SERVICE, "--listen", "127.0.0.1:0"],
                            stderr=subprocess.PIPE, text=True)
    first = proc.stderr.readline()
    match = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", first)
    if not match:
        proc.kill()
        sys.exit(f"vorka-service did not start: {first}")
    port = int(match.group(1))
    log = []
    reader = threading.Thread(target=lambda: log.extend(proc.stderr), daemon=True)
    reader.start()

    try:
        session = LoopbackOnly()
        history = HistoryPlugin()
        wsdl = f"http://localhost:{port}/VORKA_0602/VORKA_0602.asmx?wsdl"
        client = zeep.Client(wsdl, transport=Transport(session=session),
                             plugins=[history])

        ports = client.wsdl.services["VORKA_0602"].ports
        check(set(ports) == {"VORKA_0602Soap", "VORKA_0602Soap12"},
              "service VORKA_0602 with its two ports", sorted(ports))
        address = client.service._binding_options["address"]
        check(address == f"http://localhost:{port}/VORKA_0602/VORKA_0602.asmx",
              "the SOAP address echoes the Host zeep used", address)

        answer = client.service.SubmitDocument_0602(
            VORKA_0602_Req={"IM_CARWGHT": RECORD})
        check((answer.EX_SUBRC, answer.BTSSTATUS) ==
              ("0", "Document 1000000499 accepted"),
              "the test record is accepted", answer)

        sent = history.last_sent
        body = sent["envelope"].find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
        wrapper = body[0]
        check(wrapper.tag == "{%s}SubmitDocument_0602" % NAMESPACE,
              "zeep puts the operation in the service namespace", wrapper.tag)
        check(sent["http_headers"].get("SOAPAction") == f'"{SOAP_ACTION}"',
              "zeep takes the SOAPAction from the description",
              sent["http_headers"].get("SOAPAction"))
        check(len(body) == 1 and body.find(".//*[@href]") is None,
              "zeep sends the records inline, without href/id")
        check(not any(e.get(f"{{{XSI}}}type") for e in body.iter()),
              "zeep sends no xsi:type")

        bad = dict(RECORD, JWGHT="17401")
        answer = client.service.SubmitDocument_0602(VORKA_0602_Req={"IM_CARWGHT": bad})
        check((answer.EX_SUBRC, answer.BTSSTATUS) ==
              ("4", "JWGHT must equal MWGHT minus VWGHT (17400)"),
              "a wrong net weight is answered with code 4", answer)

        faulty = zeep.Client(wsdl, transport=Transport(session=session),
                             plugins=[WrongAction()])
        try:
            faulty.service.SubmitDocument_0602(VORKA_0602_Req={"IM_CARWGHT": RECORD})
            check(False, "an unknown SOAPAction raises a fault", "no fault")
        except zeep.exceptions.Fault as fault:
            check(fault.code == "SOAP-ENV:Client" and "SOAPAction" in fault.message,
                  "an unknown SOAPAction raises a fault zeep can read",
                  (fault.code, fault.message))
    finally:
        proc.send_signal(signal.SIGTERM)
        status = proc.wait(timeout=60)
        reader.join(timeout=60)
    check(status == 0, "vorka-service stops cleanly on SIGTERM", status)
    requests_logged = [line for line in log if " POST " in line or " GET " in line]
    check(len(requests_logged) == 5, "one log line per request", "".join(log))

    if failures:
        sys.exit(f"{len(failures)} peer check(s) failed")


if __name__ == "__main__":
    main()
