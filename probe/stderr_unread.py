# Probe: a host that never reads the daemon's standard error sends unreadable lines (each logged),
# then a ping. Is the ping answered?
import os, subprocess, sys, time, select
env = dict(os.environ, VIZURI_AGENT_PROVIDER="openai", OPENAI_API_KEY="sk-test", VIZURI_OPENAI_MODEL="m", VIZURI_OPENAI_BASE_URL="http://127.0.0.1:9/v1")
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
p.stdin.write(b'{not json}\n' * 5000 + b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{}}\n')
p.stdin.flush()
r, _, _ = select.select([p.stdout], [], [], 5)
print("ping answered" if r else "no answer to the ping within 5 s")
p.kill()
