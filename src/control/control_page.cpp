/*
 * Serves the control page as one fixed HTML document whose script drives the control routes from a
 * browser. Each button sends its data-r route; arrow keys hold a direction through /hold and
 * release it on keyup, and space sends a three-frame fire press. A polling pass reads /state and
 * /cpu, then draws /fb.bin, and schedules the next pass 200 ms after it ends, so passes never
 * overlap; any failed fetch shows "not responding" and polling still goes on. The frame is read as
 * 282 rows of 4-byte pixels, so width is length / 1128: 397056 bytes gives 352 columns. The first
 * and third bytes of each pixel are swapped into the canvas and alpha is forced to 255. The status
 * line adds the count of game frames not yet presented, and HELD while paused.
 */
#include "control/control_page.h"

namespace tolvercast::control {

namespace {

// The screen is a canvas filled from "/fb.bin": browsers draw no PPM in an image element.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tolvercast control</title>
<style>
body{background:#111;color:#ddd;font:14px system-ui;margin:0;padding:16px}
#screen{image-rendering:pixelated;width:704px;max-width:100%;background:#000}
button{font:13px system-ui;padding:6px 10px;margin:2px;background:#222;color:#ddd;border:1px solid #444;border-radius:4px}
button:active{background:#3a3a3a}
.cols{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
#cpu{color:#8c8;font:12px ui-monospace,monospace}
</style></head><body>
<div class="cols">
<div><canvas id="screen" width="352" height="282" role="img" aria-label="game screen">game screen</canvas>
<div id="status"></div></div>
<div>
<div><button data-r="/hold?u=1">up</button></div>
<div><button data-r="/hold?l=1">left</button><button data-r="/hold?">centre</button><button data-r="/hold?r=1">right</button></div>
<div><button data-r="/hold?d=1">down</button></div>
<hr>
<button data-r="/press?frames=3&fire=1">fire</button><button data-r="/press?frames=3&interact=1">interact</button><button data-r="/press?frames=3&hop=1">hop</button><button data-r="/press?frames=3&drop=1">drop</button>
<hr>
<div><button data-r="/pause">pause</button><button data-r="/resume">resume</button><button data-r="/step?frames=1">step 1</button><button data-r="/step?frames=25">step 25</button></div>
<div><button data-r="/save">save</button><button data-r="/load">load</button></div>
<div><button data-r="/complete">level complete</button><button data-r="/gameover">game over</button></div>
<pre id="cpu"></pre>
</div></div>
<script>
const $=id=>document.getElementById(id);
const send=r=>fetch(r).then(x=>x.text()).catch(()=>{});
for(const b of document.querySelectorAll('button'))b.onclick=()=>send(b.dataset.r);
const keys={ArrowUp:'u',ArrowDown:'d',ArrowLeft:'l',ArrowRight:'r'};
addEventListener('keydown',e=>{
if(keys[e.key]){e.preventDefault();send('/hold?'+keys[e.key]+'=1');}
else if(e.key===' '){e.preventDefault();send('/press?frames=3&fire=1');}});
addEventListener('keyup',e=>{if(keys[e.key])send('/hold?');});
async function frame(){
const r=await fetch('/fb.bin?'+Date.now());if(!r.ok)throw 0;
const w=new Uint8Array(await r.arrayBuffer()),cw=w.length/1128,c=$('screen');
if(!cw)return;if(c.width!==cw)c.width=cw;
const g=c.getContext('2d'),img=g.createImageData(cw,282),d=img.data;
for(let i=0;i<d.length;i+=4){d[i]=w[i+2];d[i+1]=w[i+1];d[i+2]=w[i];d[i+3]=255;}
g.putImageData(img,0,0);}
async function pass(){
try{
const s=await(await fetch('/state')).json();
let t='frame '+s.frame+' · '+s.fps+' fps · '+s.cop1lc;
const n=s.frames.game-s.frames.presented;
if(n!==0)t+=' · '+n+' not shown';
if(s.paused)t+=' · HELD';
$('status').textContent=t;
const c=await(await fetch('/cpu')).json();
$('cpu').textContent='pc '+c.pc+'  a: '+c.a.join(' ');
await frame();
}catch(e){$('status').textContent='not responding';}
setTimeout(pass,200);}
pass();
</script></body></html>
)HTML";

}  // namespace

// The view refers to a constant with static storage, so callers may keep it for the whole run
// without copying.
std::string_view control_page() { return kPage; }

}  // namespace tolvercast::control
