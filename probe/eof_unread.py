# Probe: the host sends many pings without reading the replies, closes the daemon's input and
# keeps its output open (unread). Does the daemon exit?
import os, subprocess, sys, time
env = dict(os.environ, VIZURI_AGENT_PROVIDER="openai", OPENAI_API_KEY="sk-test", VIZURI_OPENAI_MODEL="m", VIZURI_OPENAI_BASE_URL="http://127.0.0.1:9/v1")
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open("/tmp/probe_err.txt","w"), env=env)
line = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{}}\n'
p.stdin.write(line * 20000)
p.stdin.close()
t = time.time()
while p.poll() is None and time.time() - t < 5:
    time.sleep(0.1)
print("exited" if p.poll() is not None else "still running 5 s after end of input", p.poll())
p.kill()
