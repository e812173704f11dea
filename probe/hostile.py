import os, subprocess, sys, select
env = dict(os.environ, VIZURI_AGENT_PROVIDER="openai", OPENAI_API_KEY="sk-test", VIZURI_OPENAI_MODEL="m", VIZURI_OPENAI_BASE_URL="http://127.0.0.1:9/v1")
p = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
lines = [b'[1]', b'5', b'"x"', b'null', b'{"id":1e400}', b'{"id":-9223372036854775809,"error":1}', b'{"id":9.3e18,"error":1}',
 b'{"id":-9.3e18,"error":1}', b'{"id":-9223372036854775808.0,"error":1}', b'{"id":18446744073709551615,"error":1}', b'{"id":{"a":1},"error":1}',
 b'{"method":null,"id":1.5,"error":1}', b'{"id":1,"error":{"code":1e400}}', b'{"id":1,"error":[]}', b'{"id":-0.0,"error":1}',
 b'{"id":1,"id":2,"error":1}', b'{"id":1,"result":1,"method":{}}']
for l in lines: p.stdin.write(l + b'\n')
p.stdin.write(b'{"jsonrpc":"2.0","id":7,"method":"ping","params":{}}\n'); p.stdin.flush()
r,_,_ = select.select([p.stdout],[],[],5)
print(p.stdout.readline() if r else "NO ANSWER", p.poll())
p.stdin.close(); print("exit", p.wait(5))
