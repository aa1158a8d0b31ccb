#include "Manual.h"
#include "Catalogue.h"

#include <vector>

namespace devserver
{

namespace
{
    std::string pdfString (const juce::String& text)
    {
        std::string out = "(";

        for (auto c : text.toStdString())
        {
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';

            out += c;
        }

        return out + ")";
    }

    juce::String title (const juce::String& line)
    {
        return line.substring (0, 1).toUpperCase() + line.substring (1);
    }

    std::string pageText (const juce::String& line)
    {
        std::string text = "BT\n/F1 28 Tf\n72 760 Td\n" + pdfString ("Manual " + title (line)) + " Tj\n"
                         + "/F2 12 Tf\n0 -28 Td\n" + pdfString ("Brevaton Audio - product line " + line) + " Tj\n"
                         + "0 -36 Td\n" + pdfString ("Plug-ins in this line:") + " Tj\n";

        for (const auto& plugin : manager::catalogue())
            if (plugin.line == line)
                text += "0 -18 Td\n" + pdfString ("- " + plugin.name) + " Tj\n";

        return text + "ET\n";
    }
}

std::string Manual::pdf (const juce::String& line)
{
    const auto content = pageText (line);

    const std::vector<std::string> objects {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
            "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string (content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Title " + pdfString ("Manual " + title (line)) + " /Producer (Brevaton development server) >>",
    };

    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;

    for (size_t i = 0; i < objects.size(); ++i)
    {
        offsets.push_back (out.size());
        out += std::to_string (i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }

    const auto xref = out.size();
    out += "xref\n0 " + std::to_string (objects.size() + 1) + "\n0000000000 65535 f \n";

    for (auto offset : offsets)
        out += juce::String ((juce::int64) offset).paddedLeft ('0', 10).toStdString() + " 00000 n \n";

    out += "trailer\n<< /Size " + std::to_string (objects.size() + 1) + " /Root 1 0 R /Info 7 0 R >>\n"
         + "startxref\n" + std::to_string (xref) + "\n%%EOF\n";
    return out;
}

} // namespace devserver
