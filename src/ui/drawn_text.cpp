// The program's character tables: every emoji and every other non-ASCII character of its texts.
#include "ui/drawn_text.h"

#include <imgui_internal.h>

#include <algorithm>

#include "common/utf8.h"

namespace qpx::app {
namespace {

constexpr char32_t kEmoji[] = {
    0x1F4BE,  // 💾
    0x1F4C2,  // 📂
    0x1F4C4,  // 📄
    0x1F4CA,  // 📊
    0x1F4CB,  // 📋
    0x1F4D0,  // 📐
    0x1F4E6,  // 📦
    0x1F4F7,  // 📷
    0x1F504,  // 🔄
    0x1F50D,  // 🔍
    0x1F515,  // 🔕
    0x1F51B,  // 🔛
    0x1F52C,  // 🔬
    0x1F5D1,  // 🗑
};

// Sorted by code point, each once. Texts added to the program add their new characters here (a test
// checks every literal of the sources against the font set).
constexpr std::string_view kCharacters =
    "°·Δ—•…ℹ←→↔⏳⏹▶◀○★☆⚙⚠⚡⛶✅✓✕✗✦❌❓➜⬇⬜、。「」【】一三上下"
    "不与两个中串为主义之也乱了二于互些交享人仁仅仍从他代件任优但位低住何作使供依侧便保信"
    "修倍候值偏做停储像元先克免入全公共关其具典兼内册再写冲决准减出击函分切列创删判别到制"
    "前剧剪功加务动包化匹区升半单占卡即压原双反发取受变口另只可台右号各合同名后向含启告"
    "命和哈响唯善器回因图在地场均坑块型域基增处复外多大太夫失头夸夹契好如始字存安完定"
    "实容宽寸对导射小少尝就尺局层屏展峰工左差已布希带帧常幅幕平并幻序库应底废度建开弃式"
    "引张弹强归当录形彩影彻径得志快态性总恢息悲意慢成或截戳户所手打扩扫批找把抓折护拉拖择"
    "拽持按挡损换据捷掉排接推描提擎支收改放政效教数整文断新方旁旋无日旧时明星映是显景"
    "智暂暗更曼替最有服未本机条松板极构析果架染查标栏树样根格框案档检模次止正此残每比"
    "永求汇没法波注流测浏浪浮消深混添清渐渲源溢滑滚滤激灯灰炸点热照熵父片版物状独猜率"
    "环现理甚生用画界留略的盖目直相看真知短码研础确碑示离种秒称移程稳空突窗立符第等策筛"
    "签简算管类粘精糊系素约级纯纹线组细结绕绘给统绪续缀缓编缩缺网罩置翻老者耗胀背能膨自"
    "至致色节英范荐获蓝藏虚行衡表被装要覆规视览解触言计认训记设证识诊译试话详语误说请读"
    "调负败质贴费资赖走超越足跑跟跨路跳踩转轮软轻载较输辨边达过运近返还进远连退适逆选透"
    "逐通速道遮避部都配采里重量钮锐错键长闪闭问间阈防降限除随隔集零需非靠面页顶项须顿预"
    "频题颜额风饱馈骨高黑默鼠齐（），：";

// Tags the context hook that carries a context's glyph source ("QPXG").
constexpr ImGuiID kGlyphSourceHookOwner = 0x51505847;

GlyphSource* current_glyph_source() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return nullptr;
    for (const ImGuiContextHook& hook : ctx->Hooks) {
        if (hook.Owner == kGlyphSourceHookOwner && hook.Type != ImGuiContextHookType_PendingRemoval_) {
            return static_cast<GlyphSource*>(hook.UserData);
        }
    }
    return nullptr;
}

}  // namespace

GlyphSourceAttachment::GlyphSourceAttachment(GlyphSource& source) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx) return;
    // The hook only carries the pointer; its callback (at shutdown) does nothing.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Owner = kGlyphSourceHookOwner;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook*) {};
    hook.UserData = &source;
    context_ = ctx;
    hook_ = ImGui::AddContextHook(ctx, &hook);
}

GlyphSourceAttachment::~GlyphSourceAttachment() {
    if (context_) ImGui::RemoveContextHook(static_cast<ImGuiContext*>(context_), hook_);
}

std::span<const char32_t> emoji_table() { return kEmoji; }

std::string_view program_characters() { return kCharacters; }

std::string drawn_text(std::string_view text) {
    GlyphSource* source = current_glyph_source();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    char32_t cp = 0;
    while (next_code_point(text, i, cp)) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        if (cp == 0xFE0F || cp == 0x200D) continue;
        if (cp >= kEmojiBase && cp <= kRuntimeGlyphEnd) {
            cp = kReplacementChar;
        } else if (const char32_t* e = std::find(std::begin(kEmoji), std::end(kEmoji), cp); e != std::end(kEmoji)) {
            cp = kEmojiBase + static_cast<char32_t>(e - std::begin(kEmoji));
        } else if (source) {
            cp = source->drawn_code_point(cp);
        } else if (cp > 0xFFFF) {
            cp = kReplacementChar;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace qpx::app
