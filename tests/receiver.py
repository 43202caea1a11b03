"""An upload receiver on 127.0.0.1 that speaks the package index's legacy
upload form, for end-to-end runs of the real uploader.

It checks HTTP Basic credentials (403 when wrong), stores each uploaded file
and answers 400 "File already exists" when the same file comes again, as the
index does. It serves from a daemon thread and stops when closed; every
request times out on its own, so nothing waits on a silent client.
"""

import base64
import threading
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class UploadReceiver:
    def __init__(self, storage, username, password):
        self.storage = storage
        self.credentials = (username, password)
        self.requests = []  # (user name, password, action, file name, status)
        self.drop_connections = False
        receiver = self

        class Handler(BaseHTTPRequestHandler):
            timeout = 30

            def log_message(self, format, *args):
                pass

            def do_POST(self):
                if receiver.drop_connections:
                    self.close_connection = True
                    self.connection.close()
                    return
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                user, password = receiver._basic_credentials(self.headers.get("Authorization", ""))
                fields, files = receiver._form(self.headers.get("Content-Type", ""), body)
                name = next(iter(files), None)
                status, reason = receiver._upload(user, password, fields, files)
                receiver.requests.append((user, password, fields.get(":action"), name, status))
                self.send_response(status, reason)
                message = reason.encode()
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(message)))
                self.end_headers()
                self.wfile.write(message)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_port}/legacy/"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)

    def stored(self):
        return sorted(path.name for path in self.storage.iterdir())

    @staticmethod
    def _basic_credentials(header):
        scheme, _, encoded = header.partition(" ")
        if scheme.lower() != "basic":
            return None, None
        user, _, password = base64.b64decode(encoded).decode("utf-8").partition(":")
        return user, password

    @staticmethod
    def _form(content_type, body):
        message = BytesParser(policy=HTTP).parsebytes(
            b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
        fields, files = {}, {}
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                filename = part.get_filename()
                if filename:
                    files[filename] = part.get_payload(decode=True)
                elif name:
                    fields[name] = part.get_content().strip() if part.get_content_type() == "text/plain" \
                        else part.get_payload(decode=True).decode()
        return fields, files

    def _upload(self, user, password, fields, files):
        if (user, password) != self.credentials:
            return 403, "Invalid or non-existent authentication information."
        if fields.get(":action") != "file_upload" or len(files) != 1:
            return 400, "Bad upload form"
        [(filename, content)] = files.items()
        target = self.storage / filename
        if target.exists():
            return 400, "File already exists."
        target.write_bytes(content)
        return 200, "OK"
